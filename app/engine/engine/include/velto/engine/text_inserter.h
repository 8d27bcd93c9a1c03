// Puts dictated text at the cursor: onto the clipboard, then a synthetic
// Ctrl+V, and the previous clipboard back 0.15 s later, or once a busy
// application has fetched the text.
#pragma once

#include "velto/engine/clock.h"
#include "velto/engine/core_seam.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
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
    // Whether another application has fetched the text set last. An X11
    // paste fetches it only when the target handles the key, so restoring
    // before that would paste the old content.
    virtual bool textFetched() const { return true; }
};

// The key-event side of pasting.
class PasteKeys {
public:
    virtual ~PasteKeys() = default;
    virtual bool secureInputActive() = 0;
    virtual bool preflightPostAccess() = 0;
    // Linux has no prompt for this: the same check as the preflight.
    virtual bool requestPostAccess() = 0;
    // Ctrl+V, or Ctrl+Shift+V for a terminal. False when the key events
    // could not be made.
    virtual bool postPaste(unsigned vKeyCode, bool terminal) = 0;
};

// The system clipboard and the X11 keys.
std::shared_ptr<Clipboard> makeSystemClipboard();
std::unique_ptr<PasteKeys> makeX11PasteKeys();

class TextInserter : public TextOutput {
public:
    using MainThreadHop = std::function<void(const std::function<void()>&)>;
    static constexpr const char* secureInputMessage = "A secure input field is active — Velto can't paste here.";
    static constexpr Duration restoreDelay = std::chrono::milliseconds(150);
    // While the text has not been fetched, the restore looks again this often,
    // and gives up waiting after restoreLimit.
    static constexpr Duration restorePoll = std::chrono::milliseconds(50);
    static constexpr Duration restoreLimit = std::chrono::seconds(2);

    TextInserter();
    TextInserter(std::shared_ptr<Clipboard> clipboard, std::unique_ptr<PasteKeys> keys, Scheduler& scheduler,
                 MainThreadHop hop);

    // On the pipeline thread; waits for the main thread. Throws the Insertion
    // EngineError when a secure input field is active.
    void insert(const std::string& text) override;

    // The physical V key (evdev), used when the layout has no Latin v.
    unsigned vKeyCode = 55;
    std::function<bool()> autoPaste = [] { return true; };
    // The application being dictated into; a terminal gets Ctrl+Shift+V.
    std::function<std::string()> targetApplication;
    std::function<void()> onCopyOnly;

    // Runs on the main thread and waits for it (directly when already there).
    static void blockingMainThreadHop(const std::function<void()>& job);

    struct PendingRestore {
        ClipboardContent previous;
        bool done = false;
    };

private:
    void pasteSteps(const std::string& text, bool post);

    std::shared_ptr<Clipboard> clipboard_;
    std::unique_ptr<PasteKeys> keys_;
    Scheduler& scheduler_;
    MainThreadHop hop_;
    std::shared_ptr<PendingRestore> pending_;  // main thread only
};

}  // namespace velto::engine
