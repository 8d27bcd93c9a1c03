#include "velto/engine/sound_cues.h"

#include <gtest/gtest.h>

#include <set>

namespace velto::engine {
namespace {

struct FakeSound final : platform::audio::Sound {
    std::vector<std::string>* calls;
    float vol = 1;
    explicit FakeSound(std::vector<std::string>* c) : calls(c) {}
    void setVolume(float v) override { vol = v; }
    float volume() const override { return vol; }
    void stop() override { calls->push_back("stop"); }
    void play() override { calls->push_back("play"); }
    bool isPlaying() const override { return false; }
};

struct Resources {
    std::set<std::string> files;
    std::set<std::string> unreadable;
    std::vector<std::string> loads;
    std::vector<std::string> calls;

    SoundCues cues() {
        return SoundCues([this](const std::string& p) { return files.count(p) > 0; },
                         [this](const std::string& p) -> std::unique_ptr<platform::audio::Sound> {
                             loads.push_back(p);
                             if (unreadable.count(p)) return nullptr;
                             return std::make_unique<FakeSound>(&calls);
                         });
    }
};

TEST(SoundCues, LooksInSoundsFolderThenRootAndLoadsOnce) {
    Resources r;
    r.files = {":/Sounds/record-start.caf", ":/record-start.caf", ":/record-stop.caf"};
    SoundCues cues = r.cues();
    auto* start = cues.start();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(cues.start(), start) << "later cues reuse the same sound";
    EXPECT_FLOAT_EQ(start->volume(), 0.35f);
    ASSERT_NE(cues.stop(), nullptr);
    cues.stop();
    EXPECT_EQ(r.loads, (std::vector<std::string>{":/Sounds/record-start.caf", ":/record-stop.caf"}));
}

TEST(SoundCues, MissingOrUnreadableCueStaysSilentAndIsNotRetried) {
    Resources r;
    r.files = {":/Sounds/record-stop.caf"};
    r.unreadable = {":/Sounds/record-stop.caf"};
    SoundCues cues = r.cues();
    EXPECT_EQ(cues.start(), nullptr);
    EXPECT_EQ(cues.stop(), nullptr);
    r.files.insert(":/Sounds/record-start.caf");
    r.unreadable.clear();
    EXPECT_EQ(cues.start(), nullptr);
    EXPECT_EQ(cues.stop(), nullptr);
    EXPECT_EQ(r.loads, (std::vector<std::string>{":/Sounds/record-stop.caf"}));
    SoundCues::play(cues.start());  // an absent cue plays nothing
    EXPECT_TRUE(r.calls.empty());
}

TEST(SoundCues, PlayRestartsFromTheBeginning) {
    Resources r;
    r.files = {":/Sounds/record-start.caf", ":/Sounds/record-stop.caf"};
    SoundCues cues = r.cues();
    SoundCues::play(cues.start());
    SoundCues::play(cues.start());
    EXPECT_EQ(r.calls, (std::vector<std::string>{"stop", "play", "stop", "play"}));
    EXPECT_NE(cues.start(), cues.stop()) << "separate sounds, free to overlap";
}

TEST(SoundCues, SharedInstanceFindsTheBundledFiles) {
    EXPECT_EQ(SoundCues::shared().locate("record-start"), ":/Sounds/record-start.caf");
    EXPECT_EQ(SoundCues::shared().locate("record-stop"), ":/Sounds/record-stop.caf");
    EXPECT_EQ(SoundCues::shared().locate("nope"), "");
}

}  // namespace
}  // namespace velto::engine
