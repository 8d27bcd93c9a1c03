#include "velto/design/text_area.h"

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
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace velto::design {

namespace {
// As a plain-text document keeps its text from the edges.
constexpr qreal documentMargin = 4;
// How far around a position word and character moves look: words are short.
constexpr qsizetype moveWindow = 256;
// Line layouts kept: more lines than any view shows.
constexpr std::size_t keptLayouts = 512;

QTextOption wrapOption() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    return option;
}

// As a document's line with its leading: the layout rounds it.
qreal lineHeightOf(const QFont& font) {
    QTextLayout layout(QStringLiteral("x"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLeadingIncluded(true);
    layout.endLayout();
    return line.height();
}

// Line breaks of any kind as the stored "\n".
QString normalized(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text)
        if (c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
    return text;
}
}  // namespace

TextArea::TextArea(QWidget* parent) : QAbstractScrollArea(parent), advances_(0x10000, -1.f) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    lineHeight_ = lineHeightOf(font());
    wrapAll();
}

TextArea::~TextArea() = default;

void TextArea::setPlainText(const QString& text) {
    text_ = normalized(text);
    caret_ = anchor_ = 0;
    goalX_ = pageY_ = -1;
    edits_.clear();
    wrapAll();
    verticalScrollBar()->setValue(0);
    restartBlink();
    viewport()->update();
}

void TextArea::setCursorPosition(int position, bool select) {
    edits_.breakRun();
    moveCaret(std::clamp<qsizetype>(position, 0, text_.size()), select);
}

QString TextArea::selectedText() const {
    const auto [from, to] = std::minmax(anchor_, caret_);
    return text_.mid(from, to - from);
}

void TextArea::selectAll() {
    edits_.breakRun();
    anchor_ = 0;
    caret_ = text_.size();
    goalX_ = pageY_ = -1;
    keepCaretInView();
    publishSelection();
    viewport()->update();
}

void TextArea::insert(const QString& text) {
    const auto [from, to] = std::minmax(anchor_, caret_);
    replace(from, to, text, from == to && text.size() == 1 && text != u"\n");
}

void TextArea::paste() {
    if (readOnly_) return;
    const QString pasted = QApplication::clipboard()->text(QClipboard::Clipboard);
    if (!pasted.isEmpty()) insert(pasted);
}

void TextArea::copy() const {
    if (hasSelectedText()) QApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void TextArea::cut() {
    if (readOnly_ || !hasSelectedText()) return;
    copy();
    insert(QString());
}

void TextArea::undo() {
    if (readOnly_) return;
    if (const TypedEdit* edit = edits_.undo()) apply(*edit, false);
}

void TextArea::redo() {
    if (readOnly_) return;
    if (const TypedEdit* edit = edits_.redo()) apply(*edit, true);
}

void TextArea::setReadOnly(bool readOnly) {
    if (readOnly_ == readOnly) return;
    readOnly_ = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    restartBlink();
    viewport()->update();
}

void TextArea::replace(qsizetype from, qsizetype to, QString with, bool merge) {
    if (readOnly_) return;
    with = normalized(std::move(with));
    if (from == to && with.isEmpty()) return;
    TypedEdit edit{from, text_.mid(from, to - from), with};
    text_.replace(from, to - from, with);
    caret_ = anchor_ = from + with.size();
    goalX_ = pageY_ = -1;
    edits_.record(std::move(edit), merge);
    rewrap(from, to - from, with.size());
    keepCaretInView();
    restartBlink();
    viewport()->update();
    updateMicroFocus();
    emit textEdited(text_);
}

void TextArea::apply(const TypedEdit& edit, bool forward) {
    if (forward) {
        text_.replace(edit.at, edit.removed.size(), edit.inserted);
        caret_ = anchor_ = edit.at + edit.inserted.size();
        rewrap(edit.at, edit.removed.size(), edit.inserted.size());
    } else {
        text_.replace(edit.at, edit.inserted.size(), edit.removed);
        // After the text put back, as a document's undo leaves it.
        caret_ = anchor_ = edit.at + edit.removed.size();
        rewrap(edit.at, edit.inserted.size(), edit.removed.size());
    }
    goalX_ = pageY_ = -1;
    keepCaretInView();
    restartBlink();
    viewport()->update();
    emit textEdited(text_);
}

void TextArea::moveCaret(qsizetype to, bool select, bool keepX) {
    caret_ = to;
    if (!select) anchor_ = to;
    if (!keepX) goalX_ = -1;
    pageY_ = -1;
    keepCaretInView();
    if (select) publishSelection();
    restartBlink();
    viewport()->update();
    updateMicroFocus();
}

// Wrapping

qreal TextArea::wrapWidth() const { return std::max<qreal>(viewport()->width() - 2 * documentMargin, 1); }

void TextArea::wrapAll() {
    wrappedAt_ = wrapWidth();
    layouts_.clear();
    exact_ = text_.size() <= exactLength;
    if (exact_) {
        wrapExactly();
    } else {
        starts_.assign(1, 0);
        for (qsizetype next = nextStart(0); next >= 0; next = nextStart(next)) starts_.push_back(next);
    }
    updateScrollBar();
}

// Each paragraph laid out as a plain-text document lays it out.
void TextArea::wrapExactly() {
    starts_.clear();
    const qreal width = wrapWidth();
    qsizetype paragraph = 0;
    for (;;) {
        qsizetype end = text_.indexOf(u'\n', paragraph);
        if (end < 0) end = text_.size();
        QTextLayout layout(text_.mid(paragraph, end - paragraph), font());
        layout.setTextOption(wrapOption());
        layout.setCacheEnabled(false);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            starts_.push_back(paragraph + line.textStart());
        }
        layout.endLayout();
        if (layout.lineCount() == 0) starts_.push_back(paragraph);
        if (end == text_.size()) break;
        paragraph = end + 1;
    }
}

qreal TextArea::advance(qsizetype at) const {
    const QChar c = text_[at];
    if (c.isHighSurrogate() && at + 1 < text_.size() && text_[at + 1].isLowSurrogate())
        return QFontMetricsF(font()).horizontalAdvance(text_.mid(at, 2));
    float& known = advances_[c.unicode()];
    if (known < 0) known = float(QFontMetricsF(font()).horizontalAdvance(c));
    return known;
}

// Greedy, as the toolkit breaks: spaces at a line's end hang past its edge;
// a line that overflows breaks after its last space, else before the
// character that does not fit. A line with a tab, whose width the toolkit
// measures its own way, is broken by its layout.
qsizetype TextArea::nextStart(qsizetype start) const {
    const qreal width = wrapWidth();
    qreal x = 0;
    qsizetype afterSpace = -1;
    for (qsizetype i = start; i < text_.size(); ++i) {
        const QChar c = text_[i];
        if (c == u'\n') return i + 1;
        if (c == u'\t') return laidOutStart(start);
        if (c.isSpace()) {
            x += advance(i);
            afterSpace = i + 1;
            continue;
        }
        const qreal w = advance(i);
        if (x + w > width && i > start) return afterSpace > start ? afterSpace : i;
        x += w;
        if (c.isHighSurrogate() && i + 1 < text_.size() && text_[i + 1].isLowSurrogate()) ++i;
    }
    return -1;
}

// The next start as the toolkit's layout finds it, from a window of the
// paragraph longer than any line.
qsizetype TextArea::laidOutStart(qsizetype start) const {
    qsizetype end = text_.indexOf(u'\n', start);
    if (end < 0) end = text_.size();
    const qsizetype window = std::min(end, start + 4 * exactLength);
    QTextLayout layout(text_.mid(start, window - start), font());
    layout.setTextOption(wrapOption());
    layout.setCacheEnabled(false);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(wrapWidth());
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    const qsizetype next = start + first.textLength();
    if (more && next < window) return next;
    return window < end ? window : (end < text_.size() ? end + 1 : -1);
}

void TextArea::rewrap(qsizetype from, qsizetype removed, qsizetype inserted) {
    const bool exact = text_.size() <= exactLength;
    if (exact || exact != exact_ || wrappedAt_ != wrapWidth()) return wrapAll();
    const qsizetype delta = inserted - removed;
    // The line before the edit may take the start of an edited word.
    const auto edited = std::upper_bound(starts_.begin(), starts_.end(), from) - 1;
    const auto first = edited == starts_.begin() ? edited : edited - 1;
    std::vector<qsizetype> tail;
    // The old starts past the edit, in the new text's positions.
    auto old = std::upper_bound(starts_.begin(), starts_.end(), from + removed);
    const qsizetype editEnd = from + inserted;
    bool inStep = false;
    for (qsizetype at = *first; at >= 0; at = nextStart(at)) {
        if (at > editEnd) {
            while (old != starts_.end() && *old + delta < at) ++old;
            if (old != starts_.end() && *old + delta == at) {
                inStep = true;
                break;
            }
        }
        tail.push_back(at);
    }
    std::vector<qsizetype> next(starts_.begin(), first);
    next.insert(next.end(), tail.begin(), tail.end());
    if (inStep)
        for (; old != starts_.end(); ++old) next.push_back(*old + delta);
    starts_ = std::move(next);
    updateScrollBar();
}

void TextArea::updateScrollBar() {
    const int fit = std::max(1, int((viewport()->height() - 2 * documentMargin - 1) / lineHeight_));
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(fit);
    bar->setRange(0, std::max(0, lineCount() - fit));
}

int TextArea::firstVisibleLine() const { return verticalScrollBar()->value(); }

int TextArea::lineOf(qsizetype position) const {
    return int(std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin()) - 1;
}

// Lines

qsizetype TextArea::lineEnd(int line) const {
    const qsizetype end = std::size_t(line + 1) < starts_.size() ? starts_[std::size_t(line + 1)] : text_.size();
    return end > starts_[std::size_t(line)] && text_[end - 1] == u'\n' ? end - 1 : end;
}

// Kept by the line's start while its text stays: a paint, a click and a key
// lay out only the lines that changed.
std::shared_ptr<QTextLayout> TextArea::layOutLine(int line) const {
    const qsizetype start = starts_[std::size_t(line)];
    const QStringView shown = QStringView(text_).sliced(start, lineEnd(line) - start);
    if (const auto kept = layouts_.find(start); kept != layouts_.end() && kept->second->text() == shown)
        return kept->second;
    if (layouts_.size() >= keptLayouts) layouts_.clear();
    auto layout = std::make_shared<QTextLayout>(shown.toString(), font());
    QTextOption option = wrapOption();
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    QTextLine textLine = layout->createLine();
    textLine.setLineWidth(wrapWidth());
    textLine.setLeadingIncluded(true);
    layout->endLayout();
    layouts_[start] = layout;
    return layout;
}

// The first paragraph keeps the document's top margin while it is at the top.
qreal TextArea::topMargin() const {
    const qsizetype topStart = starts_[std::size_t(std::clamp(firstVisibleLine(), 0, lineCount() - 1))];
    return topStart == 0 || text_.lastIndexOf(u'\n', topStart - 1) < 0 ? documentMargin : 0;
}

// Where a line is drawn in the viewport, below the top margin.
QPointF TextArea::lineOrigin(int line, qreal margin) const {
    return QPointF(documentMargin, margin + (line - firstVisibleLine()) * lineHeight_);
}

qsizetype TextArea::positionAt(QPointF point) const {
    const int top = firstVisibleLine();
    const qreal y0 = lineOrigin(top, topMargin()).y();
    const int line = std::clamp(top + int(std::floor((point.y() - y0) / lineHeight_)), 0, lineCount() - 1);
    const auto layout = layOutLine(line);
    return starts_[std::size_t(line)] +
           layout->lineAt(0).xToCursor(point.x() - documentMargin, QTextLine::CursorBetweenCharacters);
}

qreal TextArea::caretX(qsizetype position) const {
    const int line = lineOf(position);
    const auto layout = layOutLine(line);
    return layout->lineAt(0).cursorToX(int(position - starts_[std::size_t(line)]));
}

// Character and word moves within a window around `from`: a move past the
// window's edge goes on over spaces and letters, as over a short word.
qsizetype TextArea::nextPosition(qsizetype from, bool word, bool forward) const {
    if (forward ? from >= text_.size() : from <= 0) return from;
    const qsizetype paragraphStart = text_.lastIndexOf(u'\n', std::max<qsizetype>(from - 1, 0)) + 1;
    qsizetype paragraphEnd = text_.indexOf(u'\n', from);
    if (paragraphEnd < 0) paragraphEnd = text_.size();
    if (forward && from == paragraphEnd) return from + 1;  // over the line break
    if (!forward && from == paragraphStart) return from - 1;
    qsizetype first = std::max(paragraphStart, from - moveWindow);
    if (first > paragraphStart && text_[first].isLowSurrogate()) --first;
    qsizetype last = std::min(paragraphEnd, from + moveWindow);
    if (last < paragraphEnd && text_[last].isLowSurrogate()) ++last;
    QTextLayout layout(text_.mid(first, last - first), font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto mode = word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    const int local = int(from - first);
    const qsizetype to =
        first + (forward ? layout.nextCursorPosition(local, mode) : layout.previousCursorPosition(local, mode));
    const bool atEdge = forward ? to >= last && last < paragraphEnd : to <= first && first > paragraphStart;
    if (!word || !atEdge) return to;
    qsizetype at = from;
    const auto inWord = [&](qsizetype i) { return !text_[i].isSpace(); };
    if (forward) {
        while (at < paragraphEnd && inWord(at)) ++at;
        while (at < paragraphEnd && !inWord(at)) ++at;
    } else {
        while (at > paragraphStart && !inWord(at - 1)) --at;
        while (at > paragraphStart && inWord(at - 1)) --at;
    }
    return at;
}

// `lines` up or down at the remembered x; to the text's edge from its first
// or last line.
qsizetype TextArea::verticalMove(qsizetype from, int lines) {
    if (goalX_ < 0) goalX_ = caretX(from);
    const int line = lineOf(from) + lines;
    if (line < 0) return 0;
    if (line >= lineCount()) return text_.size();
    const auto layout = layOutLine(line);
    return starts_[std::size_t(line)] + layout->lineAt(0).xToCursor(goalX_, QTextLine::CursorBetweenCharacters);
}

// As a plain-text editor pages: the view scrolls to the line that did not
// fit (back by a view's height), and the caret keeps its height in the view
// over consecutive pages; at the text's edge it goes to the first or last line.
void TextArea::pageMove(bool down, bool select) {
    QScrollBar* bar = verticalScrollBar();
    const int top = bar->value();
    const qreal height = viewport()->height();
    qreal margin = topMargin();
    const auto screenY = [&](int line) { return lineOrigin(line, margin).y(); };
    if (pageY_ < 0) pageY_ = screenY(lineOf(caret_));
    // A plain-text editor counts the top margin in the caret's height once more.
    qreal goal = pageY_ + documentMargin;
    if (down) {
        int next = top;
        while (next < lineCount() && screenY(next) + lineHeight_ <= height) ++next;
        if (next >= lineCount()) goal = height;  // the rest fits: to the last line
        else bar->setValue(next);
    } else {
        const int back = int(height / lineHeight_);
        if (top == 0) goal = 0;
        bar->setValue(std::max(0, top - back));
    }
    margin = topMargin();
    if (goalX_ < 0) goalX_ = caretX(caret_);
    int line = lineOf(caret_);
    do line += down ? 1 : -1;
    while (line >= 0 && line < lineCount() && (down ? screenY(line) < goal : screenY(line) > goal));
    line = std::clamp(line, 0, lineCount() - 1);
    const auto layout = layOutLine(line);
    const qsizetype at =
        starts_[std::size_t(line)] + layout->lineAt(0).xToCursor(goalX_, QTextLine::CursorBetweenCharacters);
    const qreal kept = pageY_;
    edits_.breakRun();
    moveCaret(at, select, true);
    pageY_ = kept;
}

void TextArea::keepCaretInView() {
    QScrollBar* bar = verticalScrollBar();
    const int line = lineOf(caret_);
    if (line < bar->value()) bar->setValue(line);
    else if (line >= bar->value() + bar->pageStep()) bar->setValue(line - bar->pageStep() + 1);
}

void TextArea::restartBlink() {
    caretOn_ = true;
    const int flash = QApplication::cursorFlashTime();
    // A long text's caret stays steady: nothing to paint while idle.
    if (hasFocus() && !readOnly_ && flash > 0 && text_.size() <= exactLength) blink_.start(flash / 2, this);
    else blink_.stop();
}

void TextArea::publishSelection() const {
    if (hasSelectedText() && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void TextArea::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blink_.timerId()) return QAbstractScrollArea::timerEvent(event);
    caretOn_ = !caretOn_;
    viewport()->update();
}

void TextArea::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const QRect clip = event->rect();
    p.setClipRect(clip);
    const int top = firstVisibleLine();
    const auto [from, to] = std::minmax(anchor_, caret_);
    const int cursorWidth = 1;
    const qreal margin = topMargin();
    for (int line = top; line < lineCount(); ++line) {
        const QPointF origin = lineOrigin(line, margin);
        if (origin.y() > viewport()->height()) break;
        if (origin.y() + lineHeight_ < clip.top()) continue;
        const auto layout = layOutLine(line);
        const qsizetype start = starts_[std::size_t(line)];
        const qsizetype end = lineEnd(line);
        QList<QTextLayout::FormatRange> selections;
        const qsizetype selStart = std::max(from, start);
        // The selected line break shows as one more character, as a document shows it.
        const bool breakSelected = end < text_.size() && text_[end] == u'\n' && from <= end && to > end;
        const qsizetype selEnd = breakSelected ? end + 1 : std::min(to, end);
        if (from != to && selEnd > selStart) {
            QTextLayout::FormatRange range;
            range.start = int(selStart - start);
            range.length = int(selEnd - selStart);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selections.append(range);
        }
        p.setPen(palette().text().color());
        layout->draw(&p, origin, selections, clip);
        const bool caretHere = lineOf(caret_) == line;
        if (caretHere && hasFocus() && !readOnly_ && caretOn_)
            layout->drawCursor(&p, origin, int(caret_ - start), cursorWidth);
    }
}

bool TextArea::focusNextPrevChild(bool next) {
    if (!readOnly_) return false;  // Tab is typed, as into a plain-text editor
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void TextArea::keyPressEvent(QKeyEvent* event) {
    const auto move = [&](qsizetype at, bool select, bool keepX = false) {
        edits_.breakRun();
        moveCaret(std::clamp<qsizetype>(at, 0, text_.size()), select, keepX);
    };
    const auto [from, to] = std::minmax(anchor_, caret_);
    const int line = lineOf(caret_);
    const qsizetype lineStart = starts_[std::size_t(line)];
    // The line's end as a document's cursor takes it: before the space a wrapped line broke at.
    const auto lineEndForCaret = [&] {
        const qsizetype end = lineEnd(line);
        const bool wrapped = std::size_t(line + 1) < starts_.size() && end == starts_[std::size_t(line + 1)];
        return wrapped && end > lineStart && text_[end - 1].isSpace() ? end - 1 : end;
    };
    const auto paragraphStart = [&] { return text_.lastIndexOf(u'\n', std::max<qsizetype>(caret_ - 1, 0)) + 1; };
    const auto paragraphEnd = [&] {
        const qsizetype end = text_.indexOf(u'\n', caret_);
        return end < 0 ? text_.size() : end;
    };
    if (event == QKeySequence::SelectAll) selectAll();
    else if (event == QKeySequence::Copy) copy();
    else if (event == QKeySequence::Cut) cut();
    else if (event == QKeySequence::Paste) paste();
    else if (event == QKeySequence::Undo) undo();
    else if (event == QKeySequence::Redo) redo();
    // A selection collapses to its edge, as a document's cursor does.
    else if (event == QKeySequence::MoveToNextChar) move(from != to ? to : nextPosition(caret_, false, true), false);
    else if (event == QKeySequence::MoveToPreviousChar)
        move(from != to ? from : nextPosition(caret_, false, false), false);
    else if (event == QKeySequence::SelectNextChar) move(nextPosition(caret_, false, true), true);
    else if (event == QKeySequence::SelectPreviousChar) move(nextPosition(caret_, false, false), true);
    else if (event == QKeySequence::MoveToNextWord) move(nextPosition(caret_, true, true), false);
    else if (event == QKeySequence::MoveToPreviousWord) move(nextPosition(caret_, true, false), false);
    else if (event == QKeySequence::SelectNextWord) move(nextPosition(caret_, true, true), true);
    else if (event == QKeySequence::SelectPreviousWord) move(nextPosition(caret_, true, false), true);
    else if (event == QKeySequence::MoveToNextLine) move(verticalMove(caret_, 1), false, true);
    else if (event == QKeySequence::MoveToPreviousLine) move(verticalMove(caret_, -1), false, true);
    else if (event == QKeySequence::SelectNextLine) move(verticalMove(caret_, 1), true, true);
    else if (event == QKeySequence::SelectPreviousLine) move(verticalMove(caret_, -1), true, true);
    else if (event == QKeySequence::MoveToNextPage) pageMove(true, false);
    else if (event == QKeySequence::MoveToPreviousPage) pageMove(false, false);
    else if (event == QKeySequence::SelectNextPage) pageMove(true, true);
    else if (event == QKeySequence::SelectPreviousPage) pageMove(false, true);
    else if (event == QKeySequence::MoveToStartOfLine) move(lineStart, false);
    else if (event == QKeySequence::MoveToEndOfLine) move(lineEndForCaret(), false);
    else if (event == QKeySequence::SelectStartOfLine) move(lineStart, true);
    else if (event == QKeySequence::SelectEndOfLine) move(lineEndForCaret(), true);
    else if (event == QKeySequence::MoveToStartOfBlock) move(paragraphStart(), false);
    else if (event == QKeySequence::MoveToEndOfBlock) move(paragraphEnd(), false);
    else if (event == QKeySequence::SelectStartOfBlock) move(paragraphStart(), true);
    else if (event == QKeySequence::SelectEndOfBlock) move(paragraphEnd(), true);
    else if (event == QKeySequence::MoveToStartOfDocument) move(0, false);
    else if (event == QKeySequence::MoveToEndOfDocument) move(text_.size(), false);
    else if (event == QKeySequence::SelectStartOfDocument) move(0, true);
    else if (event == QKeySequence::SelectEndOfDocument) move(text_.size(), true);
    else if (event == QKeySequence::DeleteStartOfWord && !readOnly_)
        from != to ? insert(QString()) : replace(nextPosition(caret_, true, false), caret_, {}, false);
    else if (event == QKeySequence::DeleteEndOfWord && !readOnly_)
        from != to ? insert(QString()) : replace(caret_, nextPosition(caret_, true, true), {}, false);
    else if (event == QKeySequence::Delete && !readOnly_)
        from != to ? insert(QString()) : replace(caret_, nextPosition(caret_, false, true), {}, true);
    else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier) && !readOnly_) {
        // One code point back: an accent typed after its letter goes alone.
        qsizetype back = caret_ > 0 ? caret_ - 1 : 0;
        if (back > 0 && text_[back].isLowSurrogate() && text_[back - 1].isHighSurrogate()) --back;
        from != to ? insert(QString()) : replace(back, caret_, {}, true);
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !readOnly_ &&
               !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        insert(QStringLiteral("\n"));
    } else {
        const QString typed = event->text();
        const bool printable = !typed.isEmpty() && std::all_of(typed.begin(), typed.end(), [](QChar c) {
            return c.isPrint() || c.isSurrogate() || c == QChar::Nbsp || c == u'\t';
        });
        const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (!printable || command || readOnly_) return event->ignore();
        insert(typed);
    }
    event->accept();
}

void TextArea::inputMethodEvent(QInputMethodEvent* event) {
    if (!readOnly_ && (!event->commitString().isEmpty() || event->replacementLength() > 0))
        insert(event->commitString());
    event->accept();
}

QVariant TextArea::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return !readOnly_;
    case Qt::ImCursorRectangle: {
        const QPointF origin = lineOrigin(lineOf(caret_), topMargin());
        return QRect(qRound(origin.x() + caretX(caret_)), qRound(origin.y()), 1, qRound(lineHeight_))
            .translated(viewport()->pos());
    }
    case Qt::ImCursorPosition: return int(caret_ - starts_[std::size_t(lineOf(caret_))]);
    case Qt::ImSurroundingText: {
        const int line = lineOf(caret_);
        return text_.mid(starts_[std::size_t(line)], lineEnd(line) - starts_[std::size_t(line)]);
    }
    case Qt::ImCurrentSelection: return selectedText().left(exactLength);
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void TextArea::mousePressEvent(QMouseEvent* event) {
    const qsizetype at = positionAt(event->position());
    if (event->button() == Qt::LeftButton) {
        selecting_ = true;
        edits_.breakRun();
        moveCaret(at, event->modifiers() & Qt::ShiftModifier);
    } else if (event->button() == Qt::MiddleButton && !readOnly_ && QApplication::clipboard()->supportsSelection()) {
        const QString selection = QApplication::clipboard()->text(QClipboard::Selection);
        edits_.breakRun();
        moveCaret(at, false);
        if (!selection.isEmpty()) insert(selection);
    }
    event->accept();
}

void TextArea::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    caret_ = positionAt(event->position());
    goalX_ = pageY_ = -1;
    keepCaretInView();
    viewport()->update();
}

void TextArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    selecting_ = false;
    publishSelection();
}

void TextArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const qsizetype at = positionAt(event->position());
    const qsizetype start = nextPosition(std::min(at + 1, text_.size()), true, false);
    edits_.breakRun();
    anchor_ = start;
    caret_ = nextPosition(start, true, true);
    while (caret_ > anchor_ && text_[caret_ - 1].isSpace()) --caret_;
    goalX_ = pageY_ = -1;
    publishSelection();
    viewport()->update();
}

void TextArea::focusInEvent(QFocusEvent* event) {
    restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void TextArea::focusOutEvent(QFocusEvent* event) {
    selecting_ = false;
    blink_.stop();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

QMenu* TextArea::makeMenu() {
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
    add(QStringLiteral("Select All"), QKeySequence::SelectAll, !text_.isEmpty(), [this] { selectAll(); });
    return menu;
}

void TextArea::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TextArea::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        std::fill(advances_.begin(), advances_.end(), -1.f);
        layouts_.clear();
        lineHeight_ = lineHeightOf(font());
        wrapAll();
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) viewport()->update();
}

void TextArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int top = starts_[std::size_t(firstVisibleLine())];
    if (wrappedAt_ != wrapWidth()) wrapAll();
    else updateScrollBar();
    verticalScrollBar()->setValue(lineOf(top));  // the same text stays at the top
}

void TextArea::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace velto::design
