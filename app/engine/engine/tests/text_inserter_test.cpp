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
    unsigned fetchCount() const override { return fetches + (fetched ? 1 : 0); }
    bool holdsLast() const override { return holds; }
    void awaitTargetsRequest(Duration) override {
        if (onAwait) onAwait();
    }
    bool fetched = true;
    unsigned fetches = 0;  // beyond the first
    bool holds = true;
    std::function<void()> onAwait;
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
    bool postPaste(PasteKey key, unsigned v) override {
        const char* name = key == PasteKey::ctrlV        ? "ctrl+v "
                           : key == PasteKey::ctrlShiftV ? "ctrl+shift+v "
                                                         : "shift+insert ";
        calls.push_back("paste " + (name + std::to_string(v)));
        return makeEvents;
    }
    std::string activeWindowClass() override { return windowClass; }
    unsigned long focusedWindow() override { return focused; }
    std::vector<unsigned long> transientWindows(unsigned long window) override {
        return window == focused ? dialogs : std::vector<unsigned long>{};
    }
    bool ownsSelection(unsigned long window, bool) override { return window == focused && targetOwns; }
    std::string windowClass = "Firefox";
    unsigned long focused = 0;
    std::vector<unsigned long> dialogs;
    bool targetOwns = false;
};

struct Inserter : ::testing::Test {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeClipboard> primary = std::make_shared<FakeClipboard>();
    FakeKeys* keys = new FakeKeys;
    ManualScheduler scheduler;
    int hops = 0;
    std::vector<bool> copyOnly;  // each notice: whether the target was a terminal
    std::vector<PasteKey> copyOnlyKeys;  // and the key it pastes with
    TextInserter inserter{clipboard, primary, std::unique_ptr<PasteKeys>(keys), scheduler,
                          [this](const std::function<void()>& f) {
                              ++hops;
                              f();
                          }};

    void SetUp() override {
        inserter.onCopyOnly = [this](PasteKey key) {
            copyOnly.push_back(key != PasteKey::ctrlV);
            copyOnlyKeys.push_back(key);
        };
        clipboard->content.formats = {{"text/plain", "previous"}, {"image/png", QByteArray("\x89PNG", 4)}};
        primary->content.formats = {{"text/plain", "selected"}};
    }
};

TEST_F(Inserter, EmptyTextTouchesNothing) {
    inserter.insert("");
    EXPECT_TRUE(keys->calls.empty());
    EXPECT_EQ(hops, 0);
    EXPECT_EQ(clipboard->text(), "previous");
    EXPECT_TRUE(copyOnly.empty());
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
    EXPECT_EQ(copyOnly, std::vector<bool>{false});
    scheduler.advance(1s);
    EXPECT_EQ(clipboard->text(), "hello") << "no restore without a paste";
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // The notice names the key of a terminal in front.
    inserter.targetApplication = [] { return std::string("Xfce4-terminal"); };
    inserter.insert("ls");
    EXPECT_EQ(copyOnly, (std::vector<bool>{false, true}));
    EXPECT_FALSE(inserter.lastPasteUsedTerminalKey()) << "nothing was pasted";
    EXPECT_EQ(primary->text(), "selected");
    // One that pastes with Shift+Insert finds the copy where that key pastes.
    inserter.targetApplication = [] { return std::string("XTerm"); };
    inserter.insert("pwd");
    EXPECT_EQ(copyOnlyKeys.back(), PasteKey::shiftInsert);
    EXPECT_EQ(clipboard->text(), "pwd");
    EXPECT_EQ(primary->text(), "pwd");
}

TEST_F(Inserter, NoPostAccessCopiesOnly) {
    keys->preflight = false;
    inserter.insert("hello");
    EXPECT_EQ(keys->calls, (std::vector<std::string>{"secure?", "preflight", "request"}));
    EXPECT_EQ(copyOnly, std::vector<bool>{false});
    EXPECT_EQ(clipboard->text(), "hello");
}

TEST_F(Inserter, PastesThenRestoresEveryFormat) {
    const ClipboardContent before = clipboard->content;
    keys->preflight = false;
    keys->request = true;
    // The keystroke waits, off the main thread, for the target to ask what
    // the clipboard now offers.
    clipboard->onAwait = [this] { keys->calls.push_back("await targets of " + clipboard->text()); };
    inserter.insert("hello");
    EXPECT_EQ(hops, 2) << "the clipboard, then the keystroke";
    EXPECT_EQ(keys->calls, (std::vector<std::string>{"secure?", "preflight", "request", "await targets of hello",
                                                     "paste ctrl+v 55"}));
    EXPECT_TRUE(copyOnly.empty());
    EXPECT_EQ(clipboard->text(), "hello");
    scheduler.advance(149ms);
    EXPECT_EQ(clipboard->text(), "hello");
    scheduler.advance(1ms);
    EXPECT_EQ(clipboard->content.formats, before.formats) << "the image comes back too";
}

// Each terminal gets the keystroke it pastes with; for Shift+Insert the text
// is on PRIMARY too, and both selections come back once it was fetched.
TEST_F(Inserter, TerminalsGetTheirOwnPasteKeystroke) {
    struct Case {
        const char* app;
        const char* windowClass;
        const char* paste;
    };
    const Case cases[] = {
        {"Xfce4-terminal", "Xfce4-terminal", "paste ctrl+shift+v 55"},
        {"org.gnome.Console", "kgx", "paste ctrl+shift+v 55"},
        {"XTerm", "XTerm", "paste shift+insert 55"},
        {"URxvt", "URxvt", "paste shift+insert 55"},
        {"Aterm", "Aterm", "paste shift+insert 55"},  // not in the table; its class says terminal
        {"io.example.Shell", "MyTERMinal", "paste shift+insert 55"},
        {"org.kde.kate", "kate", "paste ctrl+v 55"},
        {"", "", "paste ctrl+v 55"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        keys->calls.clear();
        keys->windowClass = c.windowClass;
        inserter.targetApplication = [app = std::string(c.app)] { return app; };
        inserter.insert("hello");
        ASSERT_FALSE(keys->calls.empty());
        EXPECT_EQ(keys->calls.back(), c.paste);
        const bool ownsPrimary = std::string(c.paste) == "paste shift+insert 55";
        EXPECT_EQ(clipboard->text(), "hello");
        EXPECT_EQ(primary->text(), ownsPrimary ? "hello" : "selected");
        scheduler.advance(150ms);
        EXPECT_EQ(clipboard->text(), "previous");
        EXPECT_EQ(primary->text(), "selected");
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

// The restore waits for the target to fetch the text, from either selection
// it holds; a target that never asks leaves the dictated text in place.
TEST_F(Inserter, TheRestoreWaitsForTheTargetToFetchTheText) {
    struct Case {
        const char* what;
        const char* app;
        bool keyEvents;
        std::optional<std::chrono::milliseconds> fetchedAt;
        bool fetchedFromPrimary;
        std::optional<std::chrono::milliseconds> restoredAt;  // none: the dictation stays
    };
    const Case cases[] = {
        {"fetched before the delay", "", true, 100ms, false, 150ms},
        {"fetched late", "", true, 420ms, false, 450ms},
        {"a terminal fetched PRIMARY late", "XTerm", true, 880ms, true, 900ms},
        {"never fetched", "", true, std::nullopt, false, std::nullopt},
        {"a terminal never fetched", "XTerm", true, std::nullopt, false, std::nullopt},
        {"no key event went out", "", false, std::nullopt, false, 150ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        copyOnly.clear();
        clipboard->content.formats = {{"text/plain", "previous"}};
        primary->content.formats = {{"text/plain", "selected"}};
        clipboard->fetched = primary->fetched = false;
        keys->makeEvents = c.keyEvents;
        inserter.targetApplication = [app = std::string(c.app)] { return app; };
        inserter.insert("hello");
        std::chrono::milliseconds now{0};
        std::optional<std::chrono::milliseconds> restoredAt;
        while (scheduler.pendingCount() > 0 && now < 5s) {
            scheduler.advance(10ms);
            now += 10ms;
            if (!restoredAt && clipboard->text() != "hello") restoredAt = now;
            if (c.fetchedAt && now >= *c.fetchedAt) (c.fetchedFromPrimary ? primary : clipboard)->fetched = true;
        }
        EXPECT_EQ(restoredAt, c.restoredAt);
        EXPECT_EQ(clipboard->text(), c.restoredAt ? "previous" : "hello");
        if (std::string(c.app) == "XTerm") {
            EXPECT_EQ(primary->text(), c.restoredAt ? "selected" : "hello");
        }
        EXPECT_LE(now, TextInserter::restoreLimit) << "stops looking at the limit";
        // Unfetched means not pasted: told as a copy, with the terminal's key.
        const bool terminal = std::string(c.app) == "XTerm";
        EXPECT_EQ(copyOnly, c.keyEvents && !c.fetchedAt ? std::vector<bool>{terminal} : std::vector<bool>{});
        EXPECT_EQ(inserter.lastPasteUsedTerminalKey(), terminal);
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

// A target that asks before a paste with a line break fetches the text for
// its question, then again for the paste once the user answers: the text
// stays until then, and for good when the answer is no. A text without one
// comes back at once.
TEST_F(Inserter, AQuestionBeforeThePasteKeepsTheText) {
    using ms = std::chrono::milliseconds;
    enum class Answer { fetchesAgain, takesTheClipboard, no, anotherAppCopies };
    struct Case {
        const char* what;
        const char* text;
        std::optional<ms> dialogAt;
        Answer answer;
        // From the keystroke, seen within a look at the dialog; none: the dictation stays.
        std::optional<ms> restoredAt;
        const char* after;
    };
    const char* twoLines = "ls\nrm -rf build";
    const Case cases[] = {
        {"one line: no question is waited for", "ls", 100ms, Answer::no, 150ms, "previous"},
        {"no question", twoLines, std::nullopt, Answer::no, 550ms, "previous"},
        {"yes: fetched again", twoLines, 200ms, Answer::fetchesAgain, 3150ms, "previous"},
        {"yes: the target copies it itself", twoLines, 200ms, Answer::takesTheClipboard, 3150ms, "previous"},
        {"no", twoLines, 200ms, Answer::no, std::nullopt, "ls\nrm -rf build"},
        {"someone else copies meanwhile", twoLines, 200ms, Answer::anotherAppCopies, std::nullopt, "other"},
        {"a late question gets the text again", twoLines, 800ms, Answer::fetchesAgain, 3150ms, "previous"},
    };
    constexpr ms answeredAt = 3000ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clipboard->content.formats = {{"text/plain", "previous"}};
        clipboard->fetched = false;
        clipboard->fetches = 0;
        clipboard->holds = true;
        keys->focused = 7;
        keys->dialogs = {3};  // a dialog that was already up does not count
        keys->targetOwns = false;
        inserter.insert(c.text);
        ms now{0};
        std::vector<ms> restores;
        bool wasText = true;
        while (scheduler.pendingCount() > 0 && now < 10s) {
            scheduler.advance(10ms);
            now += 10ms;
            if (now == 100ms) clipboard->fetched = true;  // for the question, or the paste
            if (c.dialogAt && now == *c.dialogAt) keys->dialogs = {3, 9};
            if (c.dialogAt && now == answeredAt) {
                keys->dialogs = {3};
                if (c.answer == Answer::fetchesAgain) clipboard->fetches = 1;
                if (c.answer == Answer::takesTheClipboard) clipboard->holds = false, keys->targetOwns = true;
                if (c.answer == Answer::anotherAppCopies)
                    clipboard->holds = false, clipboard->content.formats = {{"text/plain", "other"}};
            }
            const bool isText = clipboard->text() == c.text;
            if (wasText && !isText && clipboard->text() == "previous") restores.push_back(now);
            wasText = isText;
        }
        EXPECT_LT(now, 10s) << "stops following";
        ASSERT_FALSE(restores.empty() && c.restoredAt);
        if (c.restoredAt) {
            EXPECT_GE(restores.back(), *c.restoredAt);
            EXPECT_LE(restores.back(), *c.restoredAt + (c.dialogAt ? TextInserter::questionPoll : ms(0)));
        } else {
            EXPECT_TRUE(restores.empty());
        }
        EXPECT_EQ(clipboard->text(), c.after);
        EXPECT_TRUE(copyOnly.empty());
    }
}

}  // namespace
}  // namespace velto::engine
