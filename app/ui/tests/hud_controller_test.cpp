#include "hud/hud_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velto {
namespace {

using namespace std::chrono_literals;
using S = velto_core::SessionState;

// What the fake window saw; shared so it outlives the panel the
// controller owns.
struct PanelLog {
    int created = 0;
    int raised = 0;
    bool visible = false;
    QSizeF fitting{400, 120};
    bool hasCard = true;
    std::optional<QRect> area = QRect(0, 0, 1920, 1080);
    QSize size;
    QPoint topLeft{-1, -1};
};

class FakePanel final : public HUDPanel {
public:
    explicit FakePanel(PanelLog& log) : log_(log) { ++log_.created; }
    std::optional<QSizeF> fittingSize() const override {
        return log_.hasCard ? std::optional(log_.fitting) : std::nullopt;
    }
    void setContentSize(QSize size) override { log_.size = size; }
    std::optional<QRect> screenArea() const override { return log_.area; }
    void moveTo(QPoint topLeft) override { log_.topLeft = topLeft; }
    void orderFront() override {
        ++log_.raised;
        log_.visible = true;
    }
    void orderOut() override { log_.visible = false; }

private:
    PanelLog& log_;
};

struct Fixture {
    engine::ManualScheduler scheduler;
    HUDModel model;
    PanelLog log;
    HUDController controller{model, scheduler, [this](HUDModel&) { return std::make_unique<FakePanel>(log); }};
};

using Call = std::function<void(HUDController&)>;
Call state(S s) {
    return [s](HUDController& c) { c.update(s); };
}
Call inserted(std::int64_t words) {
    return [=](HUDController& c) { c.showInserted(words); };
}
Call message(const char* text) {
    return [=](HUDController& c) { c.showMessage(QString::fromUtf8(text)); };
}

struct Step {
    int ms;
    Call call;
};
struct Expect {
    int ms;
    HUDDisplay display;
};

struct Sequence {
    const char* name;
    std::vector<Step> calls;
    std::vector<Expect> timeline;  // the panel is visible exactly when not hidden
};

// Runs the calls and checks at their times; at one instant calls come first.
void run(const Sequence& seq) {
    SCOPED_TRACE(seq.name);
    Fixture f;
    std::multimap<int, const Step*> calls;
    std::multimap<int, const Expect*> checks;
    for (const auto& s : seq.calls) calls.emplace(s.ms, &s);
    for (const auto& e : seq.timeline) checks.emplace(e.ms, &e);
    std::vector<int> times;
    for (const auto& [t, _] : calls) times.push_back(t);
    for (const auto& [t, _] : checks) times.push_back(t);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    int now = 0;
    for (int t : times) {
        f.scheduler.advance(std::chrono::milliseconds(t - now));
        now = t;
        for (auto [it, end] = calls.equal_range(t); it != end; ++it) it->second->call(f.controller);
        for (auto [it, end] = checks.equal_range(t); it != end; ++it) {
            SCOPED_TRACE("at " + std::to_string(t) + " ms");
            const HUDDisplay& want = it->second->display;
            EXPECT_EQ(f.model.display(), want) << int(f.model.display().kind());
            EXPECT_EQ(f.log.visible, want.kind() != HUDDisplay::Kind::hidden);
        }
    }
}

const HUDDisplay hidden = HUDDisplay::hidden();
const HUDDisplay recording = HUDDisplay::recording();
const HUDDisplay transcribing = HUDDisplay::transcribing();

TEST(HUDControllerTest, SequencesOfStatesAndResults) {
    const std::vector<Sequence> sequences = {
        {"a whole dictation: the look after 0.25 s, the count once it has been up 0.4 s",
         {{0, state(S::recording())},
          {100, state(S::transcribing())},
          {200, state(S::refining())},
          {500, state(S::inserting())},
          {600, state(S::idle())},
          {600, inserted(12)}},
         {{0, recording},
          {349, recording},
          {350, transcribing},
          {460, transcribing},
          {749, transcribing},
          {750, HUDDisplay::inserted(12)},
          {1649, HUDDisplay::inserted(12)},
          {1650, hidden}}},
        {"Idle then Recording within 0.15 s keeps the card up",
         {{0, state(S::recording())}, {1000, state(S::idle())}, {1100, state(S::recording())}},
         {{1050, recording}, {1150, recording}, {1400, recording}, {5000, recording}}},
        {"Idle within 0.25 s of Transcribing: no look, the count at once",
         {{0, state(S::recording())}, {1000, state(S::transcribing())}, {1100, state(S::idle())}, {1100, inserted(3)}},
         {{1100, HUDDisplay::inserted(3)},
          {1250, HUDDisplay::inserted(3)},
          {1999, HUDDisplay::inserted(3)},
          {2000, hidden}}},
        {"the look up 0.1 s before the count: the count 0.3 s later",
         {{0, state(S::recording())}, {0, state(S::transcribing())}, {350, inserted(5)}},
         {{250, transcribing},
          {649, transcribing},
          {650, HUDDisplay::inserted(5)},
          {1549, HUDDisplay::inserted(5)},
          {1550, hidden}}},
        {"the count when the look never came and the card was hidden",
         {{0, inserted(0)}},
         {{0, HUDDisplay::inserted(0)}, {899, HUDDisplay::inserted(0)}, {900, hidden}}},
        {"Transcribing while a message is shown changes nothing",
         {{0, message("Copied")}, {100, state(S::transcribing())}},
         {{400, HUDDisplay::message("Copied")}, {4000, hidden}}},
        {"Transcribing while the count is shown changes nothing",
         {{0, inserted(2)}, {100, state(S::transcribing())}},
         {{400, HUDDisplay::inserted(2)}, {900, hidden}}},
        {"Transcribing after the card hid does not bring it back",
         {{0, state(S::recording())}, {10, state(S::cancelled())}, {300, state(S::transcribing())}},
         {{159, recording}, {160, hidden}, {1000, hidden}}},
        {"Cancelled hides after 0.15 s",
         {{0, state(S::recording())}, {500, state(S::cancelled())}},
         {{649, recording}, {650, hidden}}},
        {"Inserting changes nothing", {{0, state(S::recording())}, {100, state(S::inserting())}}, {{5000, recording}}},
        {"an error is shown for 4 s, its text unchanged",
         {{0, state(S::error("Dictation failed: x"))}},
         {{0, HUDDisplay::message("Dictation failed: x")},
          {3999, HUDDisplay::message("Dictation failed: x")},
          {4000, hidden}}},
        {"an error replaces the look and cancels its step",
         {{0, state(S::recording())}, {100, state(S::transcribing())}, {200, state(S::error("e"))}},
         {{350, HUDDisplay::message("e")}, {4199, HUDDisplay::message("e")}, {4200, hidden}}},
        // A message keeps its own time when Idle follows.
        {"Error then Idle at once: the message stays its 4 s",
         {{0, state(S::error("e"))}, {0, state(S::idle())}},
         {{150, HUDDisplay::message("e")}, {3999, HUDDisplay::message("e")}, {4000, hidden}}},
        {"the copy-only notice then Idle: the notice stays its 4 s",
         {{0, message("Copied")}, {1000, state(S::idle())}},
         {{1150, HUDDisplay::message("Copied")}, {3999, HUDDisplay::message("Copied")}, {4000, hidden}}},
        {"Idle with less than 0.15 s of the message left still waits 0.15 s",
         {{0, message("m")}, {3950, state(S::idle())}},
         {{4000, HUDDisplay::message("m")}, {4099, HUDDisplay::message("m")}, {4100, hidden}}},
        {"a message replaced by a recording does not stretch the next Idle",
         {{0, message("m")}, {500, state(S::recording())}, {1000, state(S::idle())}},
         {{1149, recording}, {1150, hidden}}},
        {"a later message restarts the 4 s",
         {{0, message("a")}, {3000, message("b")}},
         {{3999, HUDDisplay::message("b")}, {6999, HUDDisplay::message("b")}, {7000, hidden}}},
    };
    for (const auto& seq : sequences) run(seq);
}

TEST(HUDControllerTest, RecordingResetsItsFieldsAndHideClearsTheStart) {
    Fixture f;
    f.model.setLevel(0.7);
    f.model.setModeName(QStringLiteral("Email"));
    f.model.setPartialTranscript(QStringLiteral("left over"));
    f.scheduler.advance(3s);
    f.controller.update(S::recording());
    EXPECT_EQ(f.model.recordingStartedAt(), f.scheduler.clock().wallNow());
    EXPECT_EQ(f.model.partialTranscript(), QString());
    // The root owns these two.
    EXPECT_EQ(f.model.level(), 0.7);
    EXPECT_EQ(f.model.modeName(), QStringLiteral("Email"));

    f.controller.update(S::idle());
    f.scheduler.advance(150ms);
    EXPECT_EQ(f.model.display(), hidden);
    EXPECT_EQ(f.model.recordingStartedAt(), std::nullopt);
    EXPECT_EQ(f.model.level(), 0.7);
}

TEST(HUDControllerTest, OnePanelCreatedAtTheFirstShowRaisedAtEachShow) {
    Fixture f;
    f.controller.update(S::idle());
    f.scheduler.advance(1s);
    EXPECT_EQ(f.log.created, 0);
    EXPECT_EQ(f.controller.panel(), nullptr);

    f.controller.update(S::recording());
    f.controller.update(S::transcribing());
    f.scheduler.advance(1s);
    f.controller.showInserted(4);
    f.scheduler.advance(2s);
    f.controller.showMessage(QStringLiteral("m"));
    EXPECT_EQ(f.log.created, 1);
    EXPECT_EQ(f.log.raised, 4);
    EXPECT_TRUE(f.log.visible);
}

TEST(HUDControllerTest, PanelWidthOnlyGrowsWithinARecording) {
    Fixture f;
    auto width = [&] { return f.log.size.width(); };
    f.log.fitting = {500.4, 150.2};
    f.controller.update(S::recording());
    EXPECT_EQ(f.log.size, QSize(501, 151));

    f.log.fitting = {610, 170};  // a longer live text
    f.controller.layoutPanel();
    EXPECT_EQ(width(), 610);
    f.log.fitting = {520, 130};  // shorter again: keeps its width, not its height
    f.controller.layoutPanel();
    EXPECT_EQ(f.log.size, QSize(610, 130));

    f.controller.update(S::idle());
    f.scheduler.advance(1s);
    f.controller.showMessage(QStringLiteral("after a hide"));
    EXPECT_EQ(width(), 610) << "a show without a new recording keeps the floor";

    f.controller.update(S::recording());
    EXPECT_EQ(width(), 520) << "the next recording starts from the fitting width";
    EXPECT_EQ(f.controller.widthFloor(), 520);
}

TEST(HUDControllerTest, PlacementTable) {
    const QRect area(100, 30, 1600, 1000);  // bottom edge at y = 1030
    struct Case {
        const char* name;
        std::optional<QSizeF> fitting;
        int floor;
        std::optional<QRect> area;
        QSize size;
        std::optional<QPoint> topLeft;
    };
    const Case cases[] = {
        {"centred, 18 above the bottom", QSizeF(468, 146), 0, area, {468, 146}, QPoint(666, 866)},
        {"fractions round up", QSizeF(467.2, 145.01), 0, area, {468, 146}, QPoint(666, 866)},
        {"the floor wins over a narrower card", QSizeF(468, 146), 600, area, {600, 146}, QPoint(600, 866)},
        {"no card: 380 x 100", std::nullopt, 0, area, {380, 100}, QPoint(710, 912)},
        {"no screen: the origin stays", QSizeF(468, 146), 0, std::nullopt, {468, 146}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HUDPlacement p = placeHUD(c.fitting, c.floor, c.area);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.widthFloor, c.size.width());
        EXPECT_EQ(p.topLeft, c.topLeft);
    }
}

TEST(HUDControllerTest, NoScreenKeepsTheLastOrigin) {
    Fixture f;
    f.controller.showMessage(QStringLiteral("m"));
    const QPoint placed = f.log.topLeft;
    f.log.area.reset();
    f.log.fitting = {700, 120};
    f.controller.layoutPanel();
    EXPECT_EQ(f.log.topLeft, placed);
    EXPECT_EQ(f.log.size.width(), 700);
}

TEST(HUDControllerTest, DestroyedControllerLeavesNoStepBehind) {
    engine::ManualScheduler scheduler;
    HUDModel model;
    PanelLog log;
    {
        HUDController controller(model, scheduler, [&](HUDModel&) { return std::make_unique<FakePanel>(log); });
        controller.update(S::recording());
        controller.update(S::transcribing());
        controller.showInserted(1);
        EXPECT_GT(scheduler.pendingCount(), 0u);
    }
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(10s);
    EXPECT_EQ(model.display(), HUDDisplay::inserted(1));
}

TEST(HUDModelTest, LevelIsClampedAndSettersNotifyOnChangeOnly) {
    HUDModel model;
    int levels = 0, texts = 0;
    QObject::connect(&model, &HUDModel::levelChanged, [&] { ++levels; });
    QObject::connect(&model, &HUDModel::partialTranscriptChanged, [&] { ++texts; });
    const std::pair<double, double> cases[] = {{0.5, 0.5},        {-0.2, 0},     {1.7, 1},
                                               {std::nan(""), 0}, {INFINITY, 0}, {1, 1}};
    for (auto [in, out] : cases) {
        model.setLevel(in);
        EXPECT_EQ(model.level(), out) << in;
    }
    EXPECT_EQ(levels, 5);  // 0.5, 0, 1, 0, (0 again: none), 1
    model.setPartialTranscript(QStringLiteral("a"));
    model.setPartialTranscript(QStringLiteral("a"));
    EXPECT_EQ(texts, 1);
}

}  // namespace
}  // namespace velto
