#include "velto/engine/text_inserter.h"

#include <gtest/gtest.h>

#include <optional>

namespace velto::engine {
namespace {

using namespace std::chrono_literals;

struct FakeClipboard final : Clipboard {
    ClipboardContent content;
    ClipboardContent save() override { return content; }
    void setText(const std::string& text) override {
        content.formats = {{"text/plain", QByteArray::fromStdString(text)}};
    }
    void restore(const ClipboardContent& c) override { content = c; }
    bool textFetched() const override { return fetched; }
    bool fetched = true;
    std::string text() const {
        for (const auto& [f, b] : content.formats)
            if (f == "text/plain") return b.toStdString();
        return "<none>";
    }
};

struct FakeKeys final : PasteKeys {
    bool secure = false, preflight = true, request = false, makeEvents = true;
    std::vector<std::string> calls;
    bool secureInputActive() override {
        calls.push_back("secure?");
        return secure;
    }
    bool preflightPostAccess() override {
        calls.push_back("preflight");
        return preflight;
    }
    bool requestPostAccess() override {
        calls.push_back("request");
        return request;
    }
    bool postPaste(unsigned v, bool terminal) override {
        calls.push_back((terminal ? "paste with shift " : "paste ") + std::to_string(v));
        return makeEvents;
    }
};

struct Inserter : ::testing::Test {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    FakeKeys* keys = new FakeKeys;
    ManualScheduler scheduler;
    int hops = 0;
    int copyOnly = 0;
    TextInserter inserter{clipboard, std::unique_ptr<PasteKeys>(keys), scheduler,
                          [this](const std::function<void()>& f) {
                              ++hops;
                              f();
                          }};

    void SetUp() override {
        inserter.onCopyOnly = [this] { ++copyOnly; };
        clipboard->content.formats = {{"text/plain", "previous"}, {"image/png", QByteArray("\x89PNG", 4)}};
    }
};

TEST_F(Inserter, EmptyTextTouchesNothing) {
    inserter.insert("");
    EXPECT_TRUE(keys->calls.empty());
    EXPECT_EQ(hops, 0);
    EXPECT_EQ(clipboard->text(), "previous");
    EXPECT_EQ(copyOnly, 0);
}

TEST_F(Inserter, SecureFieldThrowsAndKeepsClipboard) {
    keys->secure = true;
    try {
        inserter.insert("secret");
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e, EngineError::Insertion("A secure input field is active — Velto can't paste here."));
    }
    EXPECT_EQ(clipboard->text(), "previous");
    EXPECT_EQ(hops, 0);
}

TEST_F(Inserter, AutoPasteOffCopiesOnlyWithoutAsking) {
    inserter.autoPaste = [] { return false; };
    inserter.insert("hello");
    EXPECT_EQ(keys->calls, std::vector<std::string>{"secure?"});
    EXPECT_EQ(copyOnly, 1);
    scheduler.advance(1s);
    EXPECT_EQ(clipboard->text(), "hello") << "no restore without a paste";
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(Inserter, NoPostAccessCopiesOnly) {
    keys->preflight = false;
    inserter.insert("hello");
    EXPECT_EQ(keys->calls, (std::vector<std::string>{"secure?", "preflight", "request"}));
    EXPECT_EQ(copyOnly, 1);
    EXPECT_EQ(clipboard->text(), "hello");
}

TEST_F(Inserter, PastesThenRestoresEveryFormat) {
    const ClipboardContent before = clipboard->content;
    keys->preflight = false;
    keys->request = true;
    inserter.insert("hello");
    EXPECT_EQ(hops, 1);
    EXPECT_EQ(keys->calls, (std::vector<std::string>{"secure?", "preflight", "request", "paste 55"}));
    EXPECT_EQ(copyOnly, 0);
    EXPECT_EQ(clipboard->text(), "hello");
    scheduler.advance(149ms);
    EXPECT_EQ(clipboard->text(), "hello");
    scheduler.advance(1ms);
    EXPECT_EQ(clipboard->content.formats, before.formats) << "the image comes back too";
}

TEST_F(Inserter, TerminalsGetCtrlShiftV) {
    const std::pair<const char*, const char*> cases[] = {
        {"xfce4-terminal", "paste with shift 55"},
        {"org.gnome.Terminal", "paste with shift 55"},
        {"org.kde.kate", "paste 55"},
        {"", "paste 55"},
    };
    for (const auto& [app, paste] : cases) {
        keys->calls.clear();
        inserter.targetApplication = [app = std::string(app)] { return app; };
        inserter.insert("hello");
        ASSERT_FALSE(keys->calls.empty());
        EXPECT_EQ(keys->calls.back(), paste) << app;
    }
}

TEST_F(Inserter, RestoresEvenWithoutKeyEventsAndClearsWhenNothingWasThere) {
    keys->makeEvents = false;
    clipboard->content = {};
    inserter.insert("hello");
    EXPECT_EQ(clipboard->text(), "hello");
    scheduler.advance(150ms);
    EXPECT_TRUE(clipboard->content.empty()) << "the dictated text is gone again";
}

TEST_F(Inserter, TheRestoreWaitsForABusyApplicationToFetchTheText) {
    struct Case {
        const char* what;
        bool keyEvents;
        std::optional<std::chrono::milliseconds> fetchedAt;
        std::chrono::milliseconds restoredAt;
    };
    const Case cases[] = {
        {"fetched before the delay", true, 100ms, 150ms},
        {"fetched late", true, 420ms, 450ms},
        {"never fetched", true, std::nullopt, 2000ms},
        {"no key event went out", false, std::nullopt, 150ms},
    };
    for (const auto& c : cases) {
        clipboard->content.formats = {{"text/plain", "previous"}};
        clipboard->fetched = false;
        keys->makeEvents = c.keyEvents;
        inserter.insert("hello");
        std::chrono::milliseconds now{0};
        while (clipboard->text() == "hello" && now < 5s) {
            scheduler.advance(10ms);
            now += 10ms;
            if (c.fetchedAt && now >= *c.fetchedAt) clipboard->fetched = true;
        }
        EXPECT_EQ(now, c.restoredAt) << c.what;
        EXPECT_EQ(clipboard->text(), "previous") << c.what;
        EXPECT_EQ(scheduler.pendingCount(), 0u) << c.what;
    }
}

TEST_F(Inserter, ASecondPasteWhileARestoreWaitsKeepsWhatTheUserHad) {
    clipboard->content.formats = {{"text/plain", "previous"}};
    clipboard->fetched = false;  // the first target never asks
    inserter.insert("one");
    scheduler.advance(500ms);
    EXPECT_EQ(clipboard->text(), "one");
    inserter.insert("two");
    EXPECT_EQ(clipboard->text(), "two");
    clipboard->fetched = true;
    scheduler.advance(3s);
    EXPECT_EQ(clipboard->text(), "previous");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace velto::engine
