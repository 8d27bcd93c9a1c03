#include "hud/hud_model.h"

#include <algorithm>
#include <cmath>

namespace velto {

void HUDModel::setDisplay(const HUDDisplay& display) {
    if (display == display_) return;
    display_ = display;
    emit displayChanged();
}

void HUDModel::setLevel(double level) {
    const double clamped = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    if (clamped == level_) return;
    level_ = clamped;
    emit levelChanged();
}

void HUDModel::setRecordingStartedAt(const std::optional<engine::WallTime>& when) {
    if (when == recordingStartedAt_) return;
    recordingStartedAt_ = when;
    emit recordingStartedAtChanged();
}

void HUDModel::setModeName(const std::optional<QString>& name) {
    if (name == modeName_) return;
    modeName_ = name;
    emit modeNameChanged();
}

void HUDModel::setPartialTranscript(const QString& text) {
    if (text == partialTranscript_) return;
    partialTranscript_ = text;
    emit partialTranscriptChanged();
}

}  // namespace velto
