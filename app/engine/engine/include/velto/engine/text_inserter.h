// Puts dictated text at the cursor: onto the clipboard, then a synthetic
// Ctrl+V, and the previous clipboard back 0.15 s later, or once a busy
// application has fetched the text. A terminal gets the keystroke it pastes
// with; for Shift+Insert, which pastes PRIMARY in most terminals, the text is
// on the PRIMARY selection too and both come back afterwards. A target that
// never fetches the text within the limit did not paste: the text stays
// there, so the dictation is not lost, and the owner is told as for a copy.
// A target that asks before pasting a line break (a terminal's dialog)
// fetches the text for its question first and again for the paste once the
// user answers, stamped with the keystroke's time: the text stays until then,
// and for good when the answer is no. The previous content comes back in the
// selection taken for the text, so such a late request is still answered. A
// selection that another application has taken over meanwhile is left alone.
#pragma once

#include "velto/engine/clock.h"
#include "velto/engine/core_seam.h"

#include <QByteArray>
#include <QClipboard>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto::engine {

// Everything the clipboard held: every data format (text, rich text, file
// lists...) and an image, which is kept decoded so that it can be offered in
// every image format again.
struct ClipboardContent {
    std::vector<std::pair<QString, QByteArray>> formats;
    QImage image;
    bool empty() const { return formats.empty() && image.isNull(); }
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual ClipboardContent save() = 0;
    // Clears, then sets the text as plain text.
    virtual void setText(const std::string& text) = 0;
    // Clears, then puts the content back (nothing when it is empty).
    virtual void restore(const ClipboardContent& content) = 0;
    // The text set last, back after a restore.
    virtual void offerAgain(const std::string& text) { setText(text); }
    // Whether another application has fetched the text set last. An X11
    // paste fetches it only when the target handles the key, so restoring
    // before that would paste the old content.
    virtual bool textFetched() const { return true; }
    // Off the main thread: waits until another application has asked what
    // the text set last offers (or fetched it), at most `limit`.
    virtual void awaitTargetsRequest(Duration limit) { (void)limit; }
    // How many times another application has fetched the text set last.
    virtual unsigned fetchCount() const { return textFetched() ? 1 : 0; }
    // Whether the selection still holds what was set last (the text or a
    // restore), that is no other application has taken it since.
    virtual bool holdsLast() const { return true; }
};

// Shift+Insert pastes PRIMARY in most terminals, the clipboard in a few.
enum class PasteKey { ctrlV, ctrlShiftV, shiftInsert };

// The key-event side of pasting.
class PasteKeys {
public:
    virtual ~PasteKeys() = default;
    virtual bool secureInputActive() = 0;
    virtual bool preflightPostAccess() = 0;
    // Linux has no prompt for this: the same check as the preflight.
    virtual bool requestPostAccess() = 0;
    // False when the key events could not be made.
    virtual bool postPaste(PasteKey key, unsigned vKeyCode) = 0;
    // The class half of the active window's WM_CLASS; empty when unknown.
    virtual std::string activeWindowClass() = 0;
    // The window that holds the keyboard focus; 0 when unknown.
    virtual unsigned long focusedWindow() { return 0; }
    // The mapped dialogs of `window`.
    virtual std::vector<unsigned long> transientWindows(unsigned long window) {
        (void)window;
        return {};
    }
    // Whether the client of `window` owns the clipboard (or PRIMARY).
    virtual bool ownsSelection(unsigned long window, bool primary) {
        (void)window;
        (void)primary;
        return false;
    }
};

// The system clipboard, or with QClipboard::Selection the PRIMARY selection;
// and the X11 keys.
std::shared_ptr<Clipboard> makeSystemClipboard(QClipboard::Mode mode = QClipboard::Clipboard);
std::unique_ptr<PasteKeys> makeX11PasteKeys();

class TextInserter : public TextOutput {
public:
    using MainThreadHop = std::function<void(const std::function<void()>&)>;
    static constexpr const char* secureInputMessage = "A secure input field is active — Velto can't paste here.";
    static constexpr Duration restoreDelay = std::chrono::milliseconds(150);
    // While the text has not been fetched, the restore looks again this often;
    // restoreLimit after the keystroke (on the scheduler's clock) the text stays.
    static constexpr Duration restorePoll = std::chrono::milliseconds(50);
    static constexpr Duration restoreLimit = std::chrono::seconds(2);
    // A text with a line break (or another control character) stays this long
    // after the fetch, for a dialog the target may show before pasting it; a
    // later dialog is looked for until questionWatch after the fetch, every
    // questionPoll, as one that is up is (it may stay for minutes).
    static constexpr Duration questionDelay = std::chrono::milliseconds(400);
    static constexpr Duration questionWatch = std::chrono::seconds(2);
    static constexpr Duration questionPoll = std::chrono::milliseconds(200);
    // How long the keystroke waits for the target to ask what the clipboard
    // offers; a target that never asks (xterm) pastes after it.
    static constexpr Duration targetsWait = std::chrono::milliseconds(150);

    TextInserter();
    TextInserter(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<Clipboard> primary,
                 std::unique_ptr<PasteKeys> keys, Scheduler& scheduler, MainThreadHop hop);

    // On the pipeline thread; waits for the main thread. Throws the Insertion
    // EngineError when a secure input field is active.
    void insert(const std::string& text) override;

    // The physical V key (evdev), used when the layout has no Latin v.
    unsigned vKeyCode = 55;
    std::function<bool()> autoPaste = [] { return true; };
    // The application being dictated into. A terminal of the built-in table
    // gets its own paste keystroke; failing that, an active window whose
    // class contains "term" (any case) gets Shift+Insert, which pastes in
    // most terminals.
    std::function<std::string()> targetApplication;
    // The text was left on the clipboard without pasting: at once when not
    // posting, on the main thread at the limit when the target never fetched
    // it. `key`: the keystroke that pastes in the target (for Shift+Insert the
    // text is on PRIMARY too).
    std::function<void(PasteKey key)> onCopyOnly;

    // Whether the last insert posted a terminal's paste keystroke (safe to
    // read on the calling thread once insert has returned).
    bool lastPasteUsedTerminalKey() const { return lastTerminalKey_; }

    // On the main thread: runs `job` once the last paste is settled, that is
    // its target fetched the text, or it never did (after onCopyOnly); at once
    // when no paste waits.
    void whenSettled(std::function<void()> job);

    // Runs on the main thread and waits for it (directly when already there).
    static void blockingMainThreadHop(const std::function<void()>& job);

    struct PendingPaste;

private:
    // On the main thread: the clipboard set; the key to post, none for a copy.
    std::optional<PasteKey> copySteps(const std::string& text, bool post);
    void postSteps(PasteKey key);
    PasteKey pasteKey() const;

    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<Clipboard> primary_;
    std::shared_ptr<PasteKeys> keys_;  // shared with the paste that is followed
    Scheduler& scheduler_;
    MainThreadHop hop_;
    std::shared_ptr<PendingPaste> pending_;  // main thread only
    std::atomic<bool> lastTerminalKey_ = false;
};

}  // namespace velto::engine
