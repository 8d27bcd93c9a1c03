#include "velto/engine/text_inserter.h"

#include "velto/platform/x11/paste.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <memory>

namespace velto::engine {

namespace {

// Plain text that notes when someone asks for it.
class FetchedText final : public QMimeData {
public:
    explicit FetchedText(std::shared_ptr<bool> fetched) : fetched_(std::move(fetched)) {}

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        *fetched_ = true;
        return QMimeData::retrieveData(format, type);
    }

private:
    std::shared_ptr<bool> fetched_;
};

class SystemClipboard final : public Clipboard {
public:
    ClipboardContent save() override {
        ClipboardContent content;
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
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
        QGuiApplication::clipboard()->clear();
        fetched_ = std::make_shared<bool>(false);  // a late fetch of older text must not count
        auto* data = new FetchedText(fetched_);
        data->setText(QString::fromStdString(text));
        QGuiApplication::clipboard()->setMimeData(data);
    }

    void restore(const ClipboardContent& content) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        if (content.empty()) return;
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : content.formats) data->setData(format, bytes);
        if (!content.image.isNull()) data->setImageData(content.image);
        clipboard->setMimeData(data);
    }

    bool textFetched() const override { return !fetched_ || *fetched_; }

private:
    std::shared_ptr<bool> fetched_;
};

class X11PasteKeys final : public PasteKeys {
public:
    bool secureInputActive() override { return platform::x11::secureInputActive(); }
    bool preflightPostAccess() override { return platform::x11::postAccess(); }
    bool requestPostAccess() override { return platform::x11::postAccess(); }
    bool postPaste(unsigned vKeyCode, bool terminal) override { return platform::x11::postPaste(vKeyCode, terminal); }
};

// Puts the previous content back after `step`, or later while a paste that
// went out has not fetched the text yet; nothing once a newer paste did it.
void restoreLater(std::shared_ptr<Clipboard> clipboard, Scheduler& scheduler,
                  std::shared_ptr<TextInserter::PendingRestore> pending, bool pasted, Duration step,
                  Duration waited = {}) {
    waited += step;
    scheduler.after(step, [clipboard, &scheduler, pending, pasted, waited] {
        if (pending->done) return;
        if (pasted && !clipboard->textFetched() && waited < TextInserter::restoreLimit) {
            restoreLater(clipboard, scheduler, pending, pasted, TextInserter::restorePoll, waited);
            return;
        }
        clipboard->restore(pending->previous);
        pending->done = true;
    });
}

}  // namespace

std::shared_ptr<Clipboard> makeSystemClipboard() { return std::make_shared<SystemClipboard>(); }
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
    : TextInserter(makeSystemClipboard(), makeX11PasteKeys(), Scheduler::main(), blockingMainThreadHop) {}

TextInserter::TextInserter(std::shared_ptr<Clipboard> clipboard, std::unique_ptr<PasteKeys> keys, Scheduler& scheduler,
                           MainThreadHop hop)
    : clipboard_(std::move(clipboard)), keys_(std::move(keys)), scheduler_(scheduler), hop_(std::move(hop)) {}

void TextInserter::insert(const std::string& text) {
    if (text.empty()) return;
    if (keys_->secureInputActive()) throw EngineError::Insertion(secureInputMessage);
    const bool post = autoPaste && autoPaste() && (keys_->preflightPostAccess() || keys_->requestPostAccess());
    hop_([&] { pasteSteps(text, post); });
}

void TextInserter::pasteSteps(const std::string& text, bool post) {
    // A restore still waiting holds what the user had: back first, so it is
    // what this paste saves.
    if (pending_ && !pending_->done) {
        clipboard_->restore(pending_->previous);
        pending_->done = true;
    }
    const ClipboardContent previous = clipboard_->save();
    clipboard_->setText(text);
    if (!post) {
        if (onCopyOnly) onCopyOnly();
        return;
    }
    const bool pasted = keys_->postPaste(vKeyCode, targetApplication && velto_core::isTerminal(targetApplication()));
    // Restored even when no key event went out; the clipboard outlives us.
    pending_ = std::make_shared<PendingRestore>(PendingRestore{previous});
    restoreLater(clipboard_, scheduler_, pending_, pasted, restoreDelay);
}

}  // namespace velto::engine
