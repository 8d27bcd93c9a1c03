#include "history/transcript_text.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

namespace velto::ui {

namespace {

constexpr auto wrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;
// More than three lines hold at any window width: the rest is never laid out.
constexpr qsizetype collapsedPrefix = 8192;

void configure(QTextDocument& document, const QFont& font) {
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(wrapMode);
    document.setDefaultTextOption(option);
}

}  // namespace

QString collapsedText(const QString& text, const QFont& font, qreal width, int maxLines) {
    const QString head = text.left(collapsedPrefix);
    const bool headCut = head.size() < text.size();
    const QStringList paragraphs = head.split(u'\n');
    QString out;
    int lines = 0;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(wrapMode);
        layout.setTextOption(option);
        layout.beginLayout();
        bool overflow = false;
        qsizetype lastStart = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines == maxLines) {
                overflow = true;
                break;
            }
            ++lines;
            lastStart = line.textStart();
        }
        layout.endLayout();
        if (p > 0) out += u'\n';
        if (lines == maxLines && (overflow || headCut || p + 1 < paragraphs.size())) {
            // The last line shown: the rest of its paragraph, elided; when
            // that rest fits, an ellipsis still says that more follows.
            QString rest = paragraph.mid(lastStart);
            if (!overflow) rest += QChar(0x2026);
            out += paragraph.left(lastStart) + QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width - 1);
            return out;
        }
        out += paragraph;
    }
    if (headCut) out += QChar(0x2026);  // fewer lines than allowed at a very wide window
    return out;
}

TranscriptText::TranscriptText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Selected with the mouse, copied with the keys; never a Tab stop.
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(wrapMode);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The row's own menu, not the text's.
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setContextMenuPolicy(Qt::NoContextMenu);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document()->setDocumentMargin(0);
}

void TranscriptText::setTranscript(const QString& text, bool collapsed) {
    // Rows are rebound while scrolling: the same text costs nothing.
    if (collapsed == collapsed_ && (text.isSharedWith(transcript_) || text == transcript_)) return;
    transcript_ = text;
    collapsed_ = collapsed;
    measuredWidth_ = -1;
    showAt(width());
    updateGeometry();
}

QString TranscriptText::shownText(int width) const {
    if (collapsed_) return collapsedText(transcript_, font(), std::max(width, 1), collapsedLines);
    return transcript_.left(expandedLimit);
}

bool TranscriptText::isCut() const { return shown_.size() != transcript_.size(); }

void TranscriptText::showAt(int width) {
    QString text = shownText(width);
    if (text == shown_) return;
    shown_ = std::move(text);
    setPlainText(shown_);
}

QStringList TranscriptText::displayedLines() const {
    QStringList lines;
    document()->size();  // finishes the layout
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << block.text().mid(line.textStart(), line.textLength());
        }
    }
    return lines;
}

int TranscriptText::heightForWidth(int width) const {
    if (width == measuredWidth_) return measuredHeight_;
    configure(measure_, font());
    const QString text = shownText(width);
    measure_.setPlainText(text);
    measure_.setTextWidth(std::max(width, 1));
    measuredWidth_ = width;
    measuredHeight_ = int(std::ceil(measure_.size().height()));
    return measuredHeight_;
}

QSize TranscriptText::sizeHint() const { return {width(), heightForWidth(width())}; }

QSize TranscriptText::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void TranscriptText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) measuredWidth_ = -1;
    QTextEdit::changeEvent(event);
}

void TranscriptText::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TranscriptText::resizeEvent(QResizeEvent* event) {
    showAt(event->size().width());
    QTextEdit::resizeEvent(event);
}

}  // namespace velto::ui
