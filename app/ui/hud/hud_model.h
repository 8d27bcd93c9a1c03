// What the heads-up display shows, shared by the controller (which decides
// the display case), the composition root (level, mode, live text) and the
// card that draws it.
#pragma once

#include "velto/engine/clock.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class HUDDisplay {
public:
    enum class Kind { hidden, recording, transcribing, inserted, message };

    static HUDDisplay hidden() { return HUDDisplay(Kind::hidden, 0, {}); }
    static HUDDisplay recording() { return HUDDisplay(Kind::recording, 0, {}); }
    static HUDDisplay transcribing() { return HUDDisplay(Kind::transcribing, 0, {}); }
    // No undo hint after a terminal's paste: Ctrl+Z there stops the program.
    static HUDDisplay inserted(std::int64_t words, bool undoHint = true) {
        return HUDDisplay(Kind::inserted, words, {}, undoHint);
    }
    static HUDDisplay message(const QString& text) { return HUDDisplay(Kind::message, 0, text); }

    Kind kind() const { return kind_; }
    std::int64_t words() const { return words_; }  // inserted only
    bool undoHint() const { return undoHint_; }  // inserted only
    const QString& text() const { return text_; }  // message only

    bool operator==(const HUDDisplay&) const = default;

private:
    HUDDisplay(Kind kind, std::int64_t words, const QString& text, bool undoHint = false)
        : kind_(kind), words_(words), text_(text), undoHint_(undoHint) {}
    Kind kind_;
    std::int64_t words_;
    QString text_;
    bool undoHint_;
};

// Every setter notifies only when the value changes.
class HUDModel : public QObject {
    Q_OBJECT
public:
    explicit HUDModel(QObject* parent = nullptr) : QObject(parent) {}

    const HUDDisplay& display() const { return display_; }
    void setDisplay(const HUDDisplay& display);

    // The microphone level, clamped to 0...1 (anything not finite reads 0).
    double level() const { return level_; }
    void setLevel(double level);

    const std::optional<engine::WallTime>& recordingStartedAt() const { return recordingStartedAt_; }
    void setRecordingStartedAt(const std::optional<engine::WallTime>& when);

    // None in raw mode.
    const std::optional<QString>& modeName() const { return modeName_; }
    void setModeName(const std::optional<QString>& name);

    const QString& partialTranscript() const { return partialTranscript_; }
    void setPartialTranscript(const QString& text);

signals:
    void displayChanged();
    void levelChanged();
    void recordingStartedAtChanged();
    void modeNameChanged();
    void partialTranscriptChanged();

private:
    HUDDisplay display_ = HUDDisplay::hidden();
    double level_ = 0;
    std::optional<engine::WallTime> recordingStartedAt_;
    std::optional<QString> modeName_;
    QString partialTranscript_;
};

}  // namespace velto
