#include "velto/design/line_field.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLine>

#include <algorithm>

namespace velto::design {

namespace {
// As a line edit keeps its text from the frame.
constexpr int horizontalMargin = 2;
constexpr int verticalMargin = 1;
// How close the caret may come to a slice's edge before a new slice is laid
// out around it: far more characters than any field shows.
constexpr qsizetype sliceRoom = LineField::sliceLength / 4;

// What a line shows for characters that would break it.
QString shownSlice(const QString& text, qsizetype first, qsizetype length) {
    QString slice = text.mid(first, length);
    for (QChar& c : slice)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
    return slice;
}
}  // namespace

LineField::LineField(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression);
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QTextOption option;
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    option.setTextDirection(Qt::LeftToRight);
    layout_.setTextOption(option);
    layout_.setCacheEnabled(true);
    layOut();
}

void LineField::setText(const QString& text) {
    text_ = text;
    caret_ = anchor_ = text_.size();
    edits_.clear();
    fitSlice(true);
    restartBlink();
}

void LineField::setCursorPosition(int position) {
    edits_.breakRun();
    moveCaret(std::clamp<qsizetype>(position, 0, text_.size()), false);
}

QString LineField::selectedText() const {
    const auto [from, to] = std::minmax(anchor_, caret_);
    return text_.mid(from, to - from);
}

void LineField::selectAll() {
    edits_.breakRun();
    anchor_ = 0;
    caret_ = text_.size();
    fitSlice(false);
}

void LineField::deselect() {
    if (anchor_ == caret_) return;
    anchor_ = caret_;
    update();
}

void LineField::insert(const QString& text) {
    const auto [from, to] = std::minmax(anchor_, caret_);
    replace(from, to, text, from == to && text.size() == 1);
}

void LineField::paste() {
    if (readOnly_) return;
    const QString pasted = QApplication::clipboard()->text(QClipboard::Clipboard);
    if (!pasted.isEmpty() || hasSelectedText()) insert(pasted);
}

void LineField::copy() const {
    if (hasSelectedText()) QApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void LineField::cut() {
    if (readOnly_ || !hasSelectedText()) return;
    copy();
    insert(QString());
}

void LineField::undo() {
    if (readOnly_) return;
    if (const TypedEdit* edit = edits_.undo()) apply(*edit, false);
}

void LineField::redo() {
    if (readOnly_) return;
    if (const TypedEdit* edit = edits_.redo()) apply(*edit, true);
}

void LineField::setReadOnly(bool readOnly) {
    if (readOnly_ == readOnly) return;
    readOnly_ = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    restartBlink();
    update();
}

void LineField::setPlaceholderText(const QString& text) {
    if (placeholder_ == text) return;
    placeholder_ = text;
    if (text_.isEmpty()) update();
}

void LineField::setTextMargins(int left, int top, int right, int bottom) {
    margins_ = QMargins(left, top, right, bottom);
    updateGeometry();
    keepCaretInView();
    update();
}

void LineField::replace(qsizetype from, qsizetype to, const QString& with, bool merge) {
    if (readOnly_) return;
    TypedEdit edit{from, text_.mid(from, to - from), with, caret_, anchor_};
    text_.replace(from, to - from, with);
    caret_ = anchor_ = from + with.size();
    edits_.record(std::move(edit), merge);
    fitSlice(true);
    restartBlink();
    emit textEdited(text_);
}

void LineField::apply(const TypedEdit& edit, bool forward) {
    if (forward) {
        text_.replace(edit.at, edit.removed.size(), edit.inserted);
        caret_ = anchor_ = edit.at + edit.inserted.size();
    } else {
        text_.replace(edit.at, edit.inserted.size(), edit.removed);
        caret_ = edit.caretBefore;
        anchor_ = edit.anchorBefore;
    }
    fitSlice(true);
    restartBlink();
    emit textEdited(text_);
}

void LineField::moveCaret(qsizetype to, bool select) {
    caret_ = to;
    if (!select) anchor_ = to;
    fitSlice(false);
    restartBlink();
}

void LineField::fitSlice(bool changed) {
    const qsizetype size = text_.size();
    qsizetype first = first_;
    if (size <= sliceLength) {
        first = 0;
    } else {
        const bool nearStart = caret_ < first + sliceRoom && first > 0;
        const bool nearEnd = caret_ > first + sliceLength - sliceRoom && first + sliceLength < size;
        if (nearStart || nearEnd || caret_ < first || first + sliceLength > size)
            first = std::clamp<qsizetype>(caret_ - sliceLength / 2, 0, size - sliceLength);
        if (first > 0 && text_[first].isLowSurrogate()) --first;
    }
    if (first != first_) {
        // The caret stays where it was on screen.
        const qreal shown = changed ? 0 : caretX(caret_) - hscroll_;
        first_ = first;
        layOut();
        if (!changed) hscroll_ = qRound(caretX(caret_) - shown);
    } else if (changed) {
        layOut();
    }
    keepCaretInView();
    update();
    updateMicroFocus();
}

void LineField::layOut() {
    layout_.setFont(font());
    layout_.setText(shownSlice(text_, first_, sliceLength));
    layout_.beginLayout();
    layout_.createLine();
    layout_.endLayout();
}

qreal LineField::caretX(qsizetype position) const {
    const QTextLine line = layout_.lineAt(0);
    const qsizetype local = std::clamp<qsizetype>(position - first_, 0, layout_.text().size());
    return line.isValid() ? line.cursorToX(int(local)) : 0;
}

void LineField::initPanel(QStyleOptionFrame& option) const {
    option.initFrom(this);
    option.rect = contentsRect();
    option.lineWidth = 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (readOnly_) option.state |= QStyle::State_ReadOnly;
    option.features = QStyleOptionFrame::None;
}

QRect LineField::lineRect() const {
    QStyleOptionFrame panel;
    initPanel(panel);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(margins_);
    const int height = fontMetrics().height();
    return QRect(r.x() + horizontalMargin, r.y() + (r.height() - height + 1) / 2, r.width() - 2 * horizontalMargin,
                 height);
}

// As a line edit scrolls: the whole text when it fits, else the caret in view.
void LineField::keepCaretInView() {
    const int width = lineRect().width();
    const QTextLine line = layout_.lineAt(0);
    const int used = line.isValid() ? qRound(line.naturalTextWidth()) + 1 : 0;
    const int x = qRound(caretX(caret_));
    const bool whole = first_ == 0 && text_.size() <= sliceLength;
    const bool toEnd = first_ + layout_.text().size() >= text_.size();
    if (whole && used <= width) hscroll_ = 0;
    else if (x - hscroll_ >= width) hscroll_ = x - width + 1;
    else if (x - hscroll_ < 0) hscroll_ = x;
    else if (toEnd && used - hscroll_ < width) hscroll_ = used - width + 1;
    hscroll_ = std::max(hscroll_, 0);
}

qsizetype LineField::positionAt(int x) const {
    const QTextLine line = layout_.lineAt(0);
    if (!line.isValid()) return 0;
    return first_ + line.xToCursor(x - lineRect().x() + hscroll_, QTextLine::CursorBetweenCharacters);
}

qsizetype LineField::nextPosition(qsizetype from, bool word, bool forward) const {
    const int local = int(std::clamp<qsizetype>(from - first_, 0, layout_.text().size()));
    const auto mode = word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    const qsizetype to =
        first_ + (forward ? layout_.nextCursorPosition(local, mode) : layout_.previousCursorPosition(local, mode));
    const qsizetype end = first_ + layout_.text().size();
    const bool pastSlice = forward ? to >= end && end < text_.size() : to <= first_ && first_ > 0;
    if (!word || !pastSlice) return to;
    // A word longer than the slice: the move goes on past it, as over a short one.
    qsizetype at = from;
    const auto inWord = [&](qsizetype i) { return !text_[i].isSpace(); };
    if (forward) {
        while (at < text_.size() && inWord(at)) ++at;
        while (at < text_.size() && !inWord(at)) ++at;
    } else {
        while (at > 0 && !inWord(at - 1)) --at;
        while (at > 0 && inWord(at - 1)) --at;
    }
    return at;
}

void LineField::restartBlink() {
    caretOn_ = true;
    const int flash = QApplication::cursorFlashTime();
    // A long text's caret stays steady: nothing to paint while idle.
    if (hasFocus() && !readOnly_ && flash > 0 && text_.size() <= sliceLength) blink_.start(flash / 2, this);
    else blink_.stop();
}

void LineField::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blink_.timerId()) return QWidget::timerEvent(event);
    caretOn_ = !caretOn_;
    update();
}

void LineField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionFrame panel;
    initPanel(panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &p, this);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(margins_);
    p.setClipRect(contents);
    const QRect line = lineRect();
    const QFontMetrics metrics = fontMetrics();
    if (text_.isEmpty() && !placeholder_.isEmpty()) {
        p.setPen(palette().placeholderText().color());
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(placeholder_, Qt::ElideRight, line.width()));
    }
    const QTextLine textLine = layout_.lineAt(0);
    if (!textLine.isValid()) return;
    const QPoint topLeft = line.topLeft() - QPoint(hscroll_, qRound(textLine.ascent()) - metrics.ascent());
    QList<QTextLayout::FormatRange> selections;
    const auto [from, to] = std::minmax(anchor_, caret_);
    const qsizetype start = std::max(from - first_, qsizetype(0));
    const qsizetype end = std::min(to - first_, layout_.text().size());
    if (from != to && end > start) {
        QTextLayout::FormatRange range;
        range.start = int(start);
        range.length = int(end - start);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    p.setPen(palette().text().color());
    layout_.draw(&p, topLeft, selections, contents);
    if (hasFocus() && !readOnly_ && caretOn_)
        layout_.drawCursor(&p, topLeft, int(caret_ - first_), style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel));
}

void LineField::keyPressEvent(QKeyEvent* event) {
    const auto move = [&](qsizetype at, bool select) {
        edits_.breakRun();
        moveCaret(at, select);
    };
    if (event == QKeySequence::SelectAll) selectAll();
    else if (event == QKeySequence::Copy) copy();
    else if (event == QKeySequence::Cut) cut();
    else if (event == QKeySequence::Paste) paste();
    else if (event == QKeySequence::Undo) undo();
    else if (event == QKeySequence::Redo) redo();
    // From the caret, a selection or not, as the toolkit's line edit moves here.
    else if (event == QKeySequence::MoveToNextChar) move(nextPosition(caret_, false, true), false);
    else if (event == QKeySequence::MoveToPreviousChar) move(nextPosition(caret_, false, false), false);
    else if (event == QKeySequence::SelectNextChar) move(nextPosition(caret_, false, true), true);
    else if (event == QKeySequence::SelectPreviousChar) move(nextPosition(caret_, false, false), true);
    else if (event == QKeySequence::MoveToNextWord) move(nextPosition(caret_, true, true), false);
    else if (event == QKeySequence::MoveToPreviousWord) move(nextPosition(caret_, true, false), false);
    else if (event == QKeySequence::SelectNextWord) move(nextPosition(caret_, true, true), true);
    else if (event == QKeySequence::SelectPreviousWord) move(nextPosition(caret_, true, false), true);
    else if (event == QKeySequence::MoveToStartOfLine || event == QKeySequence::MoveToStartOfBlock ||
             event == QKeySequence::MoveToStartOfDocument)
        move(0, false);
    else if (event == QKeySequence::MoveToEndOfLine || event == QKeySequence::MoveToEndOfBlock ||
             event == QKeySequence::MoveToEndOfDocument)
        move(text_.size(), false);
    else if (event == QKeySequence::SelectStartOfLine || event == QKeySequence::SelectStartOfBlock ||
             event == QKeySequence::SelectStartOfDocument)
        move(0, true);
    else if (event == QKeySequence::SelectEndOfLine || event == QKeySequence::SelectEndOfBlock ||
             event == QKeySequence::SelectEndOfDocument)
        move(text_.size(), true);
    else if (event == QKeySequence::DeleteStartOfWord && !readOnly_)
        hasSelectedText() ? insert(QString()) : replace(nextPosition(caret_, true, false), caret_, {}, false);
    else if (event == QKeySequence::DeleteEndOfWord && !readOnly_)
        hasSelectedText() ? insert(QString()) : replace(caret_, nextPosition(caret_, true, true), {}, false);
    else if (event == QKeySequence::Delete && !readOnly_)
        hasSelectedText() ? insert(QString()) : replace(caret_, nextPosition(caret_, false, true), {}, true);
    else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier) && !readOnly_) {
        // One code point back, as a line edit takes it: an accent typed after its letter goes alone.
        qsizetype back = caret_ > 0 ? caret_ - 1 : 0;
        if (back > 0 && text_[back].isLowSurrogate() && text_[back - 1].isHighSurrogate()) --back;
        hasSelectedText() ? insert(QString()) : replace(back, caret_, {}, true);
    } else {
        const QString typed = event->text();
        const bool printable = !typed.isEmpty() && std::all_of(typed.begin(), typed.end(), [](QChar c) {
            return c.isPrint() || c.isSurrogate() || c == QChar::Nbsp;
        });
        const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (!printable || command || readOnly_) return event->ignore();
        insert(typed);
    }
    event->accept();
}

void LineField::inputMethodEvent(QInputMethodEvent* event) {
    if (!readOnly_ && (!event->commitString().isEmpty() || event->replacementLength() > 0))
        insert(event->commitString());
    event->accept();
}

QVariant LineField::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return !readOnly_;
    case Qt::ImCursorRectangle: {
        const QRect line = lineRect();
        return QRect(line.x() + qRound(caretX(caret_)) - hscroll_, line.y(), 1, line.height());
    }
    case Qt::ImCursorPosition: return int(caret_ - first_);
    case Qt::ImAnchorPosition: return int(std::clamp<qsizetype>(anchor_ - first_, 0, layout_.text().size()));
    case Qt::ImSurroundingText: return layout_.text();
    case Qt::ImCurrentSelection: return selectedText().left(sliceLength);
    default: return QWidget::inputMethodQuery(query);
    }
}

void LineField::mousePressEvent(QMouseEvent* event) {
    const qsizetype at = positionAt(event->position().toPoint().x());
    if (event->button() == Qt::LeftButton) {
        selecting_ = true;
        edits_.breakRun();
        moveCaret(at, event->modifiers() & Qt::ShiftModifier);
    } else if (event->button() == Qt::MiddleButton && !readOnly_ && QApplication::clipboard()->supportsSelection()) {
        const QString selection = QApplication::clipboard()->text(QClipboard::Selection);
        moveCaret(at, false);
        if (!selection.isEmpty()) insert(selection);
    }
    event->accept();
}

void LineField::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    moveCaret(positionAt(event->position().toPoint().x()), true);
}

void LineField::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    selecting_ = false;
    if (hasSelectedText() && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void LineField::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const qsizetype at = positionAt(event->position().toPoint().x());
    const qsizetype start = nextPosition(std::min(at + 1, text_.size()), true, false);
    edits_.breakRun();
    anchor_ = start;
    caret_ = nextPosition(start, true, true);
    fitSlice(false);
}

void LineField::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) &&
        !hasSelectedText())
        selectAll();
    restartBlink();
    update();
    QWidget::focusInEvent(event);
}

void LineField::focusOutEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) deselect();
    selecting_ = false;
    blink_.stop();
    update();
    QWidget::focusOutEvent(event);
}

QMenu* LineField::makeMenu() {
    auto* menu = new QMenu(this);
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto&& action) {
        QAction* item = menu->addAction(text + u'\t' + QKeySequence(key).toString(QKeySequence::NativeText));
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, action);
    };
    const bool editable = !readOnly_;
    add(QStringLiteral("&Undo"), QKeySequence::Undo, editable && isUndoAvailable(), [this] { undo(); });
    add(QStringLiteral("&Redo"), QKeySequence::Redo, editable && isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add(QStringLiteral("Cu&t"), QKeySequence::Cut, editable && hasSelectedText(), [this] { cut(); });
    add(QStringLiteral("&Copy"), QKeySequence::Copy, hasSelectedText(), [this] { copy(); });
    add(QStringLiteral("&Paste"), QKeySequence::Paste,
        editable && !QApplication::clipboard()->text(QClipboard::Clipboard).isEmpty(), [this] { paste(); });
    add(QStringLiteral("Delete"), QKeySequence::Delete, editable && hasSelectedText(), [this] { insert(QString()); });
    menu->addSeparator();
    const bool all = anchor_ == 0 && caret_ == text_.size();
    add(QStringLiteral("Select All"), QKeySequence::SelectAll, !text_.isEmpty() && !all, [this] { selectAll(); });
    return menu;
}

void LineField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void LineField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        layOut();
        updateGeometry();
        keepCaretInView();
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) update();
}

void LineField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    keepCaretInView();
}

QSize LineField::sizeHint() const {
    ensurePolished();
    const QFontMetrics metrics = fontMetrics();
    const int height = std::max(metrics.height(), 14) + 2 * verticalMargin + margins_.top() + margins_.bottom();
    const int width =
        metrics.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * horizontalMargin + margins_.left() + margins_.right();
    QStyleOptionFrame option;
    initPanel(option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QSize LineField::minimumSizeHint() const {
    ensurePolished();
    const QFontMetrics metrics = fontMetrics();
    const int height = metrics.height() + 2 * verticalMargin + margins_.top() + margins_.bottom();
    const int width = metrics.maxWidth() + 2 * horizontalMargin + margins_.left() + margins_.right();
    QStyleOptionFrame option;
    initPanel(option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

}  // namespace velto::design
