#include "velto/design/styled_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velto::design {

namespace {
// More characters than one line of any width shows: a label that shows a
// bounded number of lines lays out at most this many per line, so a text
// of megabytes costs what a long line does.
constexpr qsizetype maxCharsPerLine = 2000;

// Never cuts a surrogate pair.
qsizetype headLength(const QString& text, qsizetype n) { return n > 0 && text[n - 1].isHighSurrogate() ? n - 1 : n; }
qsizetype tailStart(const QString& text, qsizetype from) {
    return from < text.size() && text[from].isLowSurrogate() ? from + 1 : from;
}
}  // namespace

QString StyledLabel::laidOutText() const {
    if (wrap_ && maxLines_ == 0) return text_;
    const qsizetype limit = std::max(1, maxLines_) * maxCharsPerLine;
    if (text_.size() <= limit) return text_;
    // What an ellipsis would hide anyway goes first.
    if (!wrap_ && elide_ == Qt::ElideLeft) return text_.mid(tailStart(text_, text_.size() - limit));
    if (!wrap_ && elide_ == Qt::ElideMiddle)
        return text_.left(headLength(text_, limit / 2)) + text_.mid(tailStart(text_, text_.size() - limit / 2));
    return text_.left(headLength(text_, limit));
}

StyledLabel::StyledLabel(const QString& text, const TextStyle& style, ColorToken color, QWidget* parent)
    : QWidget(parent), text_(text), style_(style), color_(color) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StyledLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void StyledLabel::setTextStyle(const TextStyle& style) {
    style_ = style;
    updateGeometry();
    update();
}

void StyledLabel::setColor(ColorToken color) {
    color_ = color;
    update();
}

void StyledLabel::setWordWrap(bool wrap) {
    wrap_ = wrap;
    QSizePolicy policy = sizePolicy();
    // Wrapped text needs room to grow to its height for the width it gets.
    policy.setVerticalPolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void StyledLabel::setMaximumTextWidth(int width) {
    maxTextWidth_ = width;
    updateGeometry();
    update();
}

void StyledLabel::setMaximumLines(int lines) {
    maxLines_ = lines;
    updateGeometry();
    update();
}

void StyledLabel::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    updateGeometry();
    update();
}

void StyledLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

qreal StyledLabel::naturalWidth() const {
    qreal widest = 0;
    QFontMetricsF metrics(style_.font);
    for (const QString& paragraph : laidOutText().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    return widest;
}

StyledLabel::Layout StyledLabel::layoutFor(qreal width) const {
    Layout result;
    const QFontMetricsF metrics(style_.font);
    const QString shown = laidOutText();
    const QStringList paragraphs = wrap_ ? shown.split(QLatin1Char('\n')) : QStringList{shown};
    qreal y = 0;
    bool capped = false;
    QString lastRest;  // the text from the last kept line on, in its paragraph
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, style_.font);
        QTextOption option;
        option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        bool cutInside = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(wrap_ ? width : 1e6);
            if (maxLines_ > 0 && result.lines.size() == maxLines_) {
                capped = true;
                cutInside = line.textStart() > 0;
                break;
            }
            if (!result.lines.isEmpty()) y += style_.lineSpacing;
            QString text = paragraph.mid(line.textStart(), line.textLength());
            // A wrapped line keeps its leading spaces, not the break's.
            while (wrap_ && text.endsWith(QLatin1Char(' '))) text.chop(1);
            result.lines.append({text, y, line.ascent(), line.naturalTextWidth()});
            lastRest = paragraph.mid(line.textStart());
            y += line.height();
        }
        layout.endLayout();
        if (capped) {
            // The last kept line ends in an ellipsis: the rest of its
            // paragraph elided, or a mark that more paragraphs follow.
            Line& last = result.lines.last();
            const QString rest = cutInside ? lastRest : last.text + QChar(0x2026);
            last.text = metrics.elidedText(rest, Qt::ElideRight, width);
            last.width = metrics.horizontalAdvance(last.text);
            break;
        }
    }
    if (result.lines.isEmpty()) {
        result.lines.append({QString(), 0, metrics.ascent(), 0});
        y = metrics.height();
    }
    if (!wrap_ && elide_ != Qt::ElideNone && result.lines.first().width > width + 0.01) {
        Line& line = result.lines.first();
        line.text = metrics.elidedText(shown, elide_, width);
        line.width = metrics.horizontalAdvance(line.text);
    }
    for (const Line& line : result.lines) result.width = std::max(result.width, line.width);
    result.height = y;
    return result;
}

qreal StyledLabel::textWidth() const {
    const QMargins m = contentsMargins();
    qreal width = this->width() - m.left() - m.right();
    if (maxTextWidth_ > 0) width = std::min<qreal>(width, maxTextWidth_);
    return std::max<qreal>(width, 0);
}

QStringList StyledLabel::displayedLines() const {
    QStringList lines;
    for (const Line& line : layoutFor(textWidth()).lines) lines.append(line.text);
    return lines;
}

qreal StyledLabel::firstBaseline() const {
    return contentsMargins().top() + layoutFor(textWidth()).lines.first().ascent;
}

QSize StyledLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    qreal width = std::ceil(naturalWidth());
    if (maxTextWidth_ > 0) width = std::min<qreal>(width, maxTextWidth_);
    const Layout layout = layoutFor(width);
    if (wrap_) width = std::ceil(std::max(width, layout.width));
    return QSize(int(width) + m.left() + m.right(), int(std::ceil(layout.height)) + m.top() + m.bottom());
}

QSize StyledLabel::minimumSizeHint() const {
    if (!wrap_ && elide_ == Qt::ElideNone) return sizeHint();
    const QMargins m = contentsMargins();
    const QFontMetricsF metrics(style_.font);
    const int width = int(std::ceil(metrics.horizontalAdvance(QChar(0x2026)))) + m.left() + m.right();
    // Wrapped text: its real height comes from heightForWidth.
    const int oneLine = int(std::ceil(metrics.height())) + m.top() + m.bottom();
    return QSize(width, wrap_ ? oneLine : sizeHint().height());
}

int StyledLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    qreal w = width - m.left() - m.right();
    if (maxTextWidth_ > 0) w = std::min<qreal>(w, maxTextWidth_);
    return int(std::ceil(layoutFor(std::max<qreal>(w, 1)).height)) + m.top() + m.bottom();
}

void StyledLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(style_.font);
    painter.setPen(color_.resolve(this));
    const QRect area = contentsRect();
    const qreal width = textWidth();
    const Layout layout = layoutFor(width);
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment_) & Qt::AlignHorizontal_Mask;
    qreal top = area.top();
    if (alignment_ & Qt::AlignVCenter) top += (area.height() - layout.height) / 2;
    else if (alignment_ & Qt::AlignBottom) top += area.height() - layout.height;
    for (const Line& line : layout.lines) {
        qreal x = area.left();
        if (horizontal & Qt::AlignRight) x = area.right() + 1 - line.width;
        else if (horizontal & Qt::AlignHCenter) x = area.left() + (area.width() - line.width) / 2;
        painter.drawText(QPointF(x, top + line.y + line.ascent), line.text);
    }
}

void StyledLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange) update();
    QWidget::changeEvent(event);
}

}  // namespace velto::design
