// A one-line text field whose cost does not grow with its text: it lays out
// only a slice of at most `sliceLength` characters around the caret (more
// than any field shows), and lays out a new slice when the caret nears its
// edges. A line edit lays out and shapes its whole text at every change and
// every caret blink, seconds for a megabyte. The text itself stays whole:
// selection, copy, cut, paste, undo and the caret work on all of it. Left to
// right text; no drag and drop. Its caret stays steady past `sliceLength`
// characters, so a focused long value costs nothing while idle. Paints as a
// frameless QLineEdit does. Main thread only.
#pragma once

#include <QBasicTimer>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include "velto/design/typed_edits.h"

#include <vector>

class QMenu;
class QStyleOptionFrame;

namespace velto::design {

class LineField final : public QWidget {
    Q_OBJECT
public:
    explicit LineField(QWidget* parent = nullptr);

    static constexpr qsizetype sliceLength = 1024;

    const QString& text() const { return text_; }
    // Replaces the text, puts the caret at its end and forgets the undo steps.
    void setText(const QString& text);
    int cursorPosition() const { return int(caret_); }
    void setCursorPosition(int position);
    bool hasSelectedText() const { return anchor_ != caret_; }
    QString selectedText() const;
    void selectAll();
    void deselect();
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
    QString placeholderText() const { return placeholder_; }
    void setPlaceholderText(const QString& text);
    void setTextMargins(int left, int top, int right, int bottom);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // The user changed the text; never sent for setText().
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

private:
    // Replaces [from, to) with `with` as one user edit (merged into the last
    // step while typing or deleting runs on), then sends textEdited.
    void replace(qsizetype from, qsizetype to, const QString& with, bool merge);
    void apply(const TypedEdit& edit, bool forward);
    void moveCaret(qsizetype to, bool select);
    // The slice holds the caret with room on both sides, where the text has it.
    // After a change of the text (`changed`) or of the caret.
    void fitSlice(bool changed);
    void layOut();
    void initPanel(QStyleOptionFrame& option) const;
    qreal caretX(qsizetype position) const;
    QRect lineRect() const;
    void keepCaretInView();
    qsizetype positionAt(int x) const;
    qsizetype nextPosition(qsizetype from, bool word, bool forward) const;
    void restartBlink();
    QMenu* makeMenu();

    QString text_;
    qsizetype caret_ = 0, anchor_ = 0;
    qsizetype first_ = 0;  // the slice's first character in text_
    QTextLayout layout_;  // of text_.mid(first_, slice)
    int hscroll_ = 0;  // pixels of the slice scrolled out at the left
    TypedEdits edits_;
    bool readOnly_ = false;
    bool caretOn_ = true;
    bool selecting_ = false;
    QString placeholder_;
    QMargins margins_;
    QBasicTimer blink_;
};

}  // namespace velto::design
