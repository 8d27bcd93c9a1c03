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
#include <memory>
#include <optional>
#include <utility>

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

// Plain text that notes when someone asks for it, or for its formats. It can
// serve what the selection held before instead, and the text again, without
// taking the selection anew: a request stamped with the time of the paste
// keystroke is then still answered (a newer owner would refuse it).
class FetchedText final : public QMimeData {
public:
    FetchedText(std::shared_ptr<std::atomic<unsigned>> fetched, std::shared_ptr<TargetsAsked> asked)
        : fetched_(std::move(fetched)), asked_(std::move(asked)) {}

    // Null: the text again.
    void serve(std::unique_ptr<QMimeData> previous) { previous_ = std::move(previous); }

    QStringList formats() const override {
        if (previous_) return previous_->formats();
        asked_->note();
        return QMimeData::formats();
    }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (previous_) {
            if (format == QLatin1String("application/x-qt-image")) return previous_->imageData();
            return previous_->data(format);
        }
        ++*fetched_;
        asked_->note();
        return QMimeData::retrieveData(format, type);
    }

private:
    std::shared_ptr<std::atomic<unsigned>> fetched_;
    std::shared_ptr<TargetsAsked> asked_;
    std::unique_ptr<QMimeData> previous_;
};

std::unique_ptr<QMimeData> mimeDataOf(const ClipboardContent& content) {
    auto data = std::make_unique<QMimeData>();
    for (const auto& [format, bytes] : content.formats) data->setData(format, bytes);
    if (!content.image.isNull()) data->setImageData(content.image);
    return data;
}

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
        fetched_ = std::make_shared<std::atomic<unsigned>>(0);  // a late fetch of older text must not count
        asked_ = std::make_shared<TargetsAsked>();
        auto* data = new FetchedText(fetched_, asked_);
        data->setText(QString::fromStdString(text));
        QGuiApplication::clipboard()->setMimeData(data, mode_);
        last_ = text_ = data;
        asked_->arm();  // our own look while taking the clipboard does not count
    }

    void offerAgain(const std::string& text) override {
        if (text_ && last_ == text_ && holdsLast()) text_->serve(nullptr);
        else setText(text);
    }

    void awaitTargetsRequest(Duration limit) override {
        QCoreApplication* app = QCoreApplication::instance();
        // On the main thread nobody would answer the request meanwhile.
        if (!asked_ || !app || QThread::currentThread() == app->thread()) return;
        asked_->wait(limit);
    }

    void restore(const ClipboardContent& content) override {
        // Still ours since the text: the same selection serves the content.
        if (text_ && last_ == text_ && holdsLast()) {
            text_->serve(mimeDataOf(content));
            return;
        }
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear(mode_);
        last_ = text_ = nullptr;
        if (content.empty()) return;
        QMimeData* data = mimeDataOf(content).release();
        clipboard->setMimeData(data, mode_);
        last_ = data;
    }

    bool textFetched() const override { return !fetched_ || *fetched_ > 0; }
    unsigned fetchCount() const override { return fetched_ ? fetched_->load() : 0; }

    bool holdsLast() const override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const bool owned = mode_ == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
        if (last_) return owned && clipboard->mimeData(mode_) == last_;
        // Cleared by us: still empty unless someone copied since.
        if (owned) return false;
        const QMimeData* data = clipboard->mimeData(mode_);
        return !data || data->formats().isEmpty();
    }

private:
    const QClipboard::Mode mode_;
    // Owned by the clipboard: compared, and the text used only while it holds it.
    const QMimeData* last_ = nullptr;
    FetchedText* text_ = nullptr;
    std::shared_ptr<std::atomic<unsigned>> fetched_;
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
    unsigned long focusedWindow() override { return platform::x11::focusedWindow(); }
    std::vector<unsigned long> transientWindows(unsigned long window) override {
        return platform::x11::transientWindows(window);
    }
    bool ownsSelection(unsigned long window, bool primary) override {
        return platform::x11::selectionOwnedByClientOf(window, primary);
    }
};

bool isTerminalWindowClass(const std::string& windowClass) {
    return QString::fromStdString(windowClass).toLower().contains(QLatin1String("term"));
}

}  // namespace

// One paste followed on the main thread until it is settled.
struct TextInserter::PendingPaste {
    // waiting: for the fetch; settling: fetched, the text stays a moment for a
    // question the target may ask; asking: its question is up (or was just
    // answered) and the text stays until the paste takes it; restored: the
    // previous content is back, a late question is still looked for; done.
    enum class Phase { waiting, settling, asking, restored, done };

    // Each selection the paste set, with what it held before.
    std::vector<std::pair<std::shared_ptr<Clipboard>, ClipboardContent>> previous;
    std::string text;
    bool mayAsk = false;  // the text holds a line break or another control character
    Phase phase = Phase::waiting;
    bool pasted = false;
    MonoTime postedAt;
    MonoTime fetchedAt;
    std::optional<MonoTime> answeredAt;
    unsigned fetchesBeforeAnswer = 0;
    unsigned long target = 0;  // the focused window at the keystroke
    std::vector<unsigned long> dialogsBefore;  // its dialogs then
    // Called when the target never fetched the text.
    std::function<void()> onNeverFetched;
    std::vector<std::function<void()>> onSettled;
    bool settled = false;

    bool fetched() const {
        return std::any_of(previous.begin(), previous.end(),
                           [](const auto& entry) { return entry.first->textFetched(); });
    }
    unsigned fetchCount() const {
        unsigned n = 0;
        for (const auto& entry : previous) n += entry.first->fetchCount();
        return n;
    }
    bool holdsLast() const {
        return std::all_of(previous.begin(), previous.end(),
                           [](const auto& entry) { return entry.first->holdsLast(); });
    }
    // Each selection that nobody else has taken gets its previous content;
    // with `keys`, also those the target's own client has taken.
    void restore(PasteKeys* keys = nullptr) {
        for (std::size_t i = 0; i < previous.size(); ++i) {
            const auto& [selection, content] = previous[i];
            if (selection->holdsLast() || (keys && keys->ownsSelection(target, i > 0))) selection->restore(content);
        }
    }
    void settle() {
        if (std::exchange(settled, true)) return;
        for (const auto& job : std::exchange(onSettled, {})) job();
    }
    void finish() {
        phase = Phase::done;
        settle();
    }
    bool questionUp(PasteKeys& keys) const {
        if (target == 0) return false;
        const auto dialogs = keys.transientWindows(target);
        return std::any_of(dialogs.begin(), dialogs.end(), [this](unsigned long w) {
            return std::find(dialogsBefore.begin(), dialogsBefore.end(), w) == dialogsBefore.end();
        });
    }
    bool takenByTarget(PasteKeys& keys) const {
        for (std::size_t i = 0; i < previous.size(); ++i)
            if (!previous[i].first->holdsLast() && keys.ownsSelection(target, i > 0)) return true;
        return false;
    }
};

namespace {

using Phase = TextInserter::PendingPaste::Phase;

void follow(Scheduler& scheduler, std::shared_ptr<TextInserter::PendingPaste> paste, std::shared_ptr<PasteKeys> keys,
            Duration delay);

void step(Scheduler& scheduler, const std::shared_ptr<TextInserter::PendingPaste>& paste,
          const std::shared_ptr<PasteKeys>& keys) {
    auto& p = *paste;
    const MonoTime now = scheduler.clock().monotonicNow();
    const auto again = [&](Duration delay) { follow(scheduler, paste, keys, delay); };
    const auto ask = [&] {
        p.phase = Phase::asking;
        p.fetchesBeforeAnswer = p.fetchCount();
        again(TextInserter::questionPoll);
    };
    switch (p.phase) {
    case Phase::done: return;
    case Phase::waiting:
        // Restored even when no key event went out; the clipboard outlives us.
        if (!p.pasted || (p.fetched() && (!p.mayAsk || p.target == 0))) {
            p.restore();
            return p.finish();
        }
        if (p.fetched()) {
            p.fetchedAt = now;
            p.settle();
            p.phase = Phase::settling;
            return step(scheduler, paste, keys);
        }
        if (now - p.postedAt >= TextInserter::restoreLimit) {
            p.phase = Phase::done;  // the paste did not happen: the text stays for the user
            if (p.onNeverFetched) p.onNeverFetched();
            return p.finish();
        }
        return again(TextInserter::restorePoll);
    case Phase::settling:
        // A dialog shows after the fetch it asks about: looked for a moment
        // before the previous content comes back.
        if (p.questionUp(*keys)) return ask();
        if (now - p.fetchedAt < TextInserter::questionDelay) return again(TextInserter::restorePoll);
        p.restore();
        p.phase = Phase::restored;
        return again(TextInserter::questionPoll);
    case Phase::restored:
        if (p.questionUp(*keys)) {
            // Late: the text again, served under the keystroke's ownership.
            if (!p.holdsLast()) return p.finish();
            for (const auto& entry : p.previous) entry.first->offerAgain(p.text);
            return ask();
        }
        if (now - p.fetchedAt >= TextInserter::questionWatch) return p.finish();
        return again(TextInserter::questionPoll);
    case Phase::asking:
        if (p.questionUp(*keys)) {
            p.answeredAt.reset();
            return again(TextInserter::questionPoll);
        }
        if (!p.answeredAt) p.answeredAt = now;
        // Answered yes: the paste fetched the text again, or the target put
        // it on the clipboard itself to paste it from there.
        if (p.fetchCount() > p.fetchesBeforeAnswer || p.takenByTarget(*keys)) {
            if (now - *p.answeredAt < TextInserter::restoreDelay) return again(TextInserter::restorePoll);
            p.restore(keys.get());
            return p.finish();
        }
        // Another application copied meanwhile: not ours to change any more.
        if (!p.holdsLast()) return p.finish();
        // Answered no: the dictation stays on the clipboard.
        if (now - *p.answeredAt >= TextInserter::restoreLimit) return p.finish();
        return again(TextInserter::restorePoll);
    }
}

void follow(Scheduler& scheduler, std::shared_ptr<TextInserter::PendingPaste> paste, std::shared_ptr<PasteKeys> keys,
            Duration delay) {
    scheduler.after(delay,
                    [&scheduler, paste = std::move(paste), keys = std::move(keys)] { step(scheduler, paste, keys); });
}

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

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
    if (pending_ && pending_->phase != PendingPaste::Phase::done) {
        if (pending_->phase != PendingPaste::Phase::restored) pending_->restore(keys_.get());
        pending_->finish();
    }
    const ClipboardContent previous = clipboard_->save();
    clipboard_->setText(text);
    const PasteKey key = pasteKey();
    const bool terminal = key != PasteKey::ctrlV;
    lastTerminalKey_ = post && terminal;
    if (!post) {
        // Shift+Insert pastes PRIMARY in most terminals: the copy is there too.
        if (key == PasteKey::shiftInsert) primary_->setText(text);
        if (onCopyOnly) onCopyOnly(key);
        return std::nullopt;
    }
    auto pending = std::make_shared<PendingPaste>();
    pending->text = text;
    pending->mayAsk = hasControlCharacter(text);
    pending->previous.emplace_back(clipboard_, previous);
    if (onCopyOnly) pending->onNeverFetched = [notify = onCopyOnly, key] { notify(key); };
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
    PendingPaste& p = *pending_;
    if (p.mayAsk) {
        p.target = keys_->focusedWindow();
        if (p.target != 0) p.dialogsBefore = keys_->transientWindows(p.target);
    }
    p.postedAt = scheduler_.clock().monotonicNow();
    p.pasted = keys_->postPaste(key, vKeyCode);
    follow(scheduler_, pending_, keys_, restoreDelay);
}

void TextInserter::whenSettled(std::function<void()> job) {
    if (!pending_ || pending_->settled) return job();
    pending_->onSettled.push_back(std::move(job));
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
