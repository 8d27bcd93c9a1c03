#include "velto/engine/sound_cues.h"

#include <QFile>
#include <QString>

namespace velto::engine {

SoundCues& SoundCues::shared() {
    // Never destroyed: the players must not outlive Qt Multimedia's own
    // globals in the exit-time teardown.
    static auto* cues =
        new SoundCues([](const std::string& path) { return QFile::exists(QString::fromStdString(path)); },
                      platform::audio::loadSound);
    return *cues;
}

SoundCues::SoundCues(Exists exists, Loader load) : exists_(std::move(exists)), load_(std::move(load)) {}

std::string SoundCues::locate(const std::string& name) const {
    for (const std::string folder : {":/Sounds/", ":/"}) {
        const std::string path = folder + name + ".caf";
        if (exists_(path)) return path;
    }
    return {};
}

platform::audio::Sound* SoundCues::cue(std::optional<std::unique_ptr<platform::audio::Sound>>& slot, const char* name) {
    if (!slot) {
        const std::string path = locate(name);
        slot = path.empty() ? nullptr : load_(path);
        if (*slot) (*slot)->setVolume(volume);
    }
    return slot->get();
}

platform::audio::Sound* SoundCues::start() { return cue(start_, "record-start"); }
platform::audio::Sound* SoundCues::stop() { return cue(stop_, "record-stop"); }

void SoundCues::play(platform::audio::Sound* cue) {
    if (!cue) return;
    cue->stop();
    cue->play();
}

}  // namespace velto::engine
