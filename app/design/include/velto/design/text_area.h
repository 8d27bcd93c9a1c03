// A multi-line plain-text editor whose cost per key does not grow with its
// text. It keeps the start of every wrapped line; an edit re-wraps from the
// line before it until the breaks fall back in step with the old ones, and
// a paint lays out only the lines in view. A text up to `exactLength`
// characters is broken by the toolkit's own layout, so it wraps as a
// QPlainTextEdit does; a longer one by cached character widths, which costs
// a few milliseconds a megabyte. The text stays whole: selection, copy, cut,
// paste, undo and the scroll bar span all of it. Its caret stays steady past
// `exactLength` characters, so a focused long value costs nothing while idle.
// Line breaks are "\n"; left to right text; no drag and drop. Paints as a
// QPlainTextEdit does. Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include "velto/design/typed_edits.h"

#include <memory>
#include <unordered_map>
#include <vector>

class QMenu;
class QTextLayout;

namespace velto::design {

class TextArea final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TextArea(QWidget* parent = nullptr);
    ~TextArea() override;

    static constexpr qsizetype exactLength = 4'000;

    const QString& text() const { return text_; }
    // Replaces the text, puts the caret at its start and forgets the undo steps.
    void setPlainText(const QString& text);
    int cursorPosition() const { return int(caret_); }
    int anchorPosition() const { return int(anchor_); }
    void setCursorPosition(int position, bool select = false);
    bool hasSelectedText() const { return anchor_ != caret_; }
    QString selectedText() const;
    void selectAll();
    // As typed: replaces the selection, one undo step, sends textEdited.
    void insert(const QString& text);
    void paste();
    void copy() const;
    void cut();
    void undo();
    void redo();
    bool isUndoAvailable() const { return edits_.canUndo(); }
    bool isRedoAvailable() const { return edits_.canRedo(); }
    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);

    // Wrapped lines, and the first one in view.
    int lineCount() const { return int(starts_.size()); }
    int firstVisibleLine() const;
    // The line that shows `position`.
    int lineOf(qsizetype position) const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // The user changed the text; never sent for setPlainText().
    void textEdited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    void replace(qsizetype from, qsizetype to, QString with, bool merge);
    void apply(const TypedEdit& edit, bool forward);
    void moveCaret(qsizetype to, bool select, bool keepX = false);

    // Wrapping.
    qreal wrapWidth() const;
    void wrapAll();
    // After [from, from + removed) became `inserted` characters.
    void rewrap(qsizetype from, qsizetype removed, qsizetype inserted);
    // The start of the line after the one starting at `start`, or -1.
    qsizetype nextStart(qsizetype start) const;
    qsizetype laidOutStart(qsizetype start) const;
    qreal advance(qsizetype at) const;
    void wrapExactly();
    void updateScrollBar();

    // One line as painted, laid out alone.
    qsizetype lineEnd(int line) const;  // its end, before any "\n"
    std::shared_ptr<QTextLayout> layOutLine(int line) const;
    qreal topMargin() const;
    QPointF lineOrigin(int line, qreal topMargin) const;
    qsizetype positionAt(QPointF point) const;
    qreal caretX(qsizetype position) const;
    qsizetype nextPosition(qsizetype from, bool word, bool forward) const;
    qsizetype verticalMove(qsizetype from, int lines);
    void pageMove(bool down, bool select);
    void keepCaretInView();
    void restartBlink();
    void publishSelection() const;
    QMenu* makeMenu();

    QString text_;
    std::vector<qsizetype> starts_{0};  // every wrapped line's first character
    bool exact_ = true;  // the breaks came from the toolkit's layout
    qreal wrappedAt_ = -1;
    mutable std::unordered_map<qsizetype, std::shared_ptr<QTextLayout>> layouts_;  // by line start
    mutable std::vector<float> advances_;  // by UTF-16 unit; negative: not measured yet
    qreal lineHeight_ = 0;
    qsizetype caret_ = 0, anchor_ = 0;
    qreal goalX_ = -1;  // kept across up and down moves
    qreal pageY_ = -1;  // the caret's height in the view, kept across page moves
    TypedEdits edits_;
    bool readOnly_ = false;
    bool caretOn_ = true;
    bool selecting_ = false;
    QBasicTimer blink_;
};

}  // namespace velto::design
