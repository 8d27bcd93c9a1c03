#include "velto/engine/text_inserter.h"

#include "velto/platform/x11/active_window.h"
#include "velto/platform/x11/paste.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <memory>

namespace velto::engine {

namespace {

// Whether another application asked what the clipboard holds (its TARGETS),
// waited for off the main thread.
class TargetsAsked {
public:
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    void note() {
        {
            std::lock_guard lock(mutex_);
            if (!armed_) return;
            asked_ = true;
        }
        changed_.notify_all();
    }
    void wait(Duration limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return asked_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool asked_ = false;
};

// Plain text that notes when someone asks for it, or for its formats.
class FetchedText final : public QMimeData {
public:
    FetchedText(std::shared_ptr<bool> fetched, std::shared_ptr<TargetsAsked> asked)
        : fetched_(std::move(fetched)), asked_(std::move(asked)) {}

    QStringList formats() const override {
        asked_->note();
        return QMimeData::formats();
    }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        *fetched_ = true;
        asked_->note();
        return QMimeData::retrieveData(format, type);
    }

private:
    std::shared_ptr<bool> fetched_;
    std::shared_ptr<TargetsAsked> asked_;
};

class SystemClipboard final : public Clipboard {
public:
    explicit SystemClipboard(QClipboard::Mode mode) : mode_(mode) {}

    ClipboardContent save() override {
        ClipboardContent content;
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode_);
        if (!data) return content;
        const bool image = data->hasImage();
        if (image) content.image = qvariant_cast<QImage>(data->imageData());
        for (const QString& format : data->formats()) {
            // Selection protocol targets (TARGETS, TIMESTAMP...) are not content;
            // an image's many encodings come back from the decoded image.
            if (!format.contains(QLatin1Char('/'))) continue;
            if (image &&
                (format.startsWith(QLatin1String("image/")) || format == QLatin1String("application/x-qt-image")))
                continue;
            content.formats.emplace_back(format, data->data(format));
        }
        return content;
    }

    void setText(const std::string& text) override {
        QGuiApplication::clipboard()->clear(mode_);
        fetched_ = std::make_shared<bool>(false);  // a late fetch of older text must not count
        asked_ = std::make_shared<TargetsAsked>();
        auto* data = new FetchedText(fetched_, asked_);
        data->setText(QString::fromStdString(text));
        QGuiApplication::clipboard()->setMimeData(data, mode_);
        asked_->arm();  // our own look while taking the clipboard does not count
    }

    void awaitTargetsRequest(Duration limit) override {
        QCoreApplication* app = QCoreApplication::instance();
        // On the main thread nobody would answer the request meanwhile.
        if (!asked_ || !app || QThread::currentThread() == app->thread()) return;
        asked_->wait(limit);
    }

    void restore(const ClipboardContent& content) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear(mode_);
        if (content.empty()) return;
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : content.formats) data->setData(format, bytes);
        if (!content.image.isNull()) data->setImageData(content.image);
        clipboard->setMimeData(data, mode_);
    }

    bool textFetched() const override { return !fetched_ || *fetched_; }

private:
    const QClipboard::Mode mode_;
    std::shared_ptr<bool> fetched_;
    std::shared_ptr<TargetsAsked> asked_;
};

class X11PasteKeys final : public PasteKeys {
public:
    bool secureInputActive() override { return platform::x11::secureInputActive(); }
    bool preflightPostAccess() override { return platform::x11::postAccess(); }
    bool requestPostAccess() override { return platform::x11::postAccess(); }
    bool postPaste(PasteKey key, unsigned vKeyCode) override {
        using X11Key = platform::x11::PasteKey;
        const X11Key x11Key = key == PasteKey::shiftInsert  ? X11Key::shiftInsert
                              : key == PasteKey::ctrlShiftV ? X11Key::ctrlShiftV
                                                            : X11Key::ctrlV;
        return platform::x11::postPaste(x11Key, vKeyCode);
    }
    std::string activeWindowClass() override {
        const auto window = platform::x11::activeWindowProperties();
        return window && window->wmClass ? *window->wmClass : std::string();
    }
};

// Puts the previous content back after `step`, or later while a paste that
// went out has not fetched the text yet; nothing once a newer paste did it,
// nor when the target never fetched it.
void restoreLater(Scheduler& scheduler, std::shared_ptr<TextInserter::PendingRestore> pending, bool pasted,
                  Duration step, Duration waited = {}) {
    waited += step;
    scheduler.after(step, [&scheduler, pending, pasted, waited] {
        if (pending->done) return;
        if (pasted && !pending->fetched()) {
            if (waited < TextInserter::restoreLimit) {
                restoreLater(scheduler, pending, pasted, TextInserter::restorePoll, waited);
            } else {
                pending->done = true;  // the paste did not happen: the text stays for the user
                if (pending->onNeverFetched) pending->onNeverFetched();
            }
            return;
        }
        pending->restore();
    });
}

bool isTerminalWindowClass(const std::string& windowClass) {
    return QString::fromStdString(windowClass).toLower().contains(QLatin1String("term"));
}

}  // namespace

bool TextInserter::PendingRestore::fetched() const {
    return std::any_of(previous.begin(), previous.end(), [](const auto& entry) { return entry.first->textFetched(); });
}

void TextInserter::PendingRestore::restore() {
    for (const auto& [selection, content] : previous) selection->restore(content);
    done = true;
}

std::shared_ptr<Clipboard> makeSystemClipboard(QClipboard::Mode mode) {
    return std::make_shared<SystemClipboard>(mode);
}
std::unique_ptr<PasteKeys> makeX11PasteKeys() { return std::make_unique<X11PasteKeys>(); }

void TextInserter::blockingMainThreadHop(const std::function<void()>& job) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        job();  // waiting for ourselves would never end
        return;
    }
    QMetaObject::invokeMethod(app, job, Qt::BlockingQueuedConnection);
}

TextInserter::TextInserter()
    : TextInserter(makeSystemClipboard(), makeSystemClipboard(QClipboard::Selection), makeX11PasteKeys(),
                   Scheduler::main(), blockingMainThreadHop) {}

TextInserter::TextInserter(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<Clipboard> primary,
                           std::unique_ptr<PasteKeys> keys, Scheduler& scheduler, MainThreadHop hop)
    : clipboard_(std::move(clipboard)),
      primary_(std::move(primary)),
      keys_(std::move(keys)),
      scheduler_(scheduler),
      hop_(std::move(hop)) {}

void TextInserter::insert(const std::string& text) {
    lastTerminalKey_ = false;
    if (text.empty()) return;
    if (keys_->secureInputActive()) throw EngineError::Insertion(secureInputMessage);
    const bool post = autoPaste && autoPaste() && (keys_->preflightPostAccess() || keys_->requestPostAccess());
    std::optional<PasteKey> key;
    hop_([&] { key = copySteps(text, post); });
    if (!key) return;
    // A target that decides from the clipboard's TARGETS whether it can paste
    // (GTK's paste actions) asks for them when the owner changes. A keystroke
    // that overtakes the answer meets the state of before, which after an
    // empty clipboard swallows the paste.
    clipboard_->awaitTargetsRequest(targetsWait);
    hop_([&] { postSteps(*key); });
}

std::optional<PasteKey> TextInserter::copySteps(const std::string& text, bool post) {
    // A restore still waiting holds what the user had: back first, so it is
    // what this paste saves.
    if (pending_ && !pending_->done) pending_->restore();
    const ClipboardContent previous = clipboard_->save();
    clipboard_->setText(text);
    const PasteKey key = pasteKey();
    const bool terminal = key != PasteKey::ctrlV;
    lastTerminalKey_ = post && terminal;
    if (!post) {
        if (onCopyOnly) onCopyOnly(terminal);
        return std::nullopt;
    }
    auto pending = std::make_shared<PendingRestore>();
    pending->previous.emplace_back(clipboard_, previous);
    if (onCopyOnly) pending->onNeverFetched = [notify = onCopyOnly, terminal] { notify(terminal); };
    // Shift+Insert pastes PRIMARY in most terminals, the clipboard in some:
    // both hold the text.
    if (key == PasteKey::shiftInsert) {
        pending->previous.emplace_back(primary_, primary_->save());
        primary_->setText(text);
    }
    pending_ = std::move(pending);
    return key;
}

void TextInserter::postSteps(PasteKey key) {
    const bool pasted = keys_->postPaste(key, vKeyCode);
    // Restored even when no key event went out; the clipboard outlives us.
    restoreLater(scheduler_, pending_, pasted, restoreDelay);
}

PasteKey TextInserter::pasteKey() const {
    using velto_core::TerminalPaste;
    switch (targetApplication ? velto_core::terminalPaste(targetApplication()) : TerminalPaste::none) {
    case TerminalPaste::ctrlShiftV: return PasteKey::ctrlShiftV;
    case TerminalPaste::shiftInsert: return PasteKey::shiftInsert;
    case TerminalPaste::none: break;
    }
    return isTerminalWindowClass(keys_->activeWindowClass()) ? PasteKey::shiftInsert : PasteKey::ctrlV;
}

}  // namespace velto::engine
