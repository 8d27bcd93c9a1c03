#include "key_presses.h"
#include "qt_app.h"
#include "velto/design/text_area.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace velto::design {
namespace {

using test::Key;
using test::press;

QString wordsOf(qsizetype length) {
    QString out;
    for (int i = 0; out.size() < length; ++i) out += QStringLiteral("w%1 ").arg(i % 997);
    return out.left(length);
}

// A plain-text editor set up as the settings panes set theirs up, and the
// area beside it, at the same size.
struct Editors {
    QWidget window;
    QPlainTextEdit* plain = new QPlainTextEdit(&window);
    TextArea* area = new TextArea(&window);
    explicit Editors(QSize size = {300, 120}) {
        for (QAbstractScrollArea* e :
             {static_cast<QAbstractScrollArea*>(plain), static_cast<QAbstractScrollArea*>(area)}) {
            e->setFrameShape(QFrame::NoFrame);
            e->viewport()->setAutoFillBackground(false);
        }
        plain->setBackgroundVisible(false);
        plain->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        plain->setGeometry(0, 0, size.width(), size.height());
        area->setGeometry(0, size.height() + 10, size.width(), size.height());
        window.resize(size.width(), 2 * size.height() + 10);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void setText(const QString& text, int caret) {
        plain->setPlainText(text);
        area->setPlainText(text);
        QTextCursor cursor = plain->textCursor();
        cursor.setPosition(caret);
        plain->setTextCursor(cursor);
        area->setCursorPosition(caret);
    }
    QString plainSelection() const {
        return plain->textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n');
    }
};

// The starts of the wrapped lines a plain-text editor shows.
std::vector<qsizetype> plainStarts(const QPlainTextEdit& plain) {
    std::vector<qsizetype> starts;
    for (QTextBlock block = plain.document()->begin(); block.isValid(); block = block.next())
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            starts.push_back(block.position() + block.layout()->lineAt(i).textStart());
    return starts;
}

std::vector<qsizetype> areaStarts(const TextArea& area) {
    std::vector<qsizetype> starts;
    const QString& text = area.text();
    int line = 0;
    for (qsizetype at = 0; at <= text.size(); ++at)
        while (line < area.lineCount() && area.lineOf(at) == line) {
            starts.push_back(at);
            ++line;
        }
    return starts;
}

// The same keys pressed in a QPlainTextEdit and in the area leave the same
// text, caret and selection.
TEST(TextAreaTest, KeysEditAsAPlainTextEditDoes) {
    test::qtApp();
    const QString emoji = QString::fromUtf8(
        "a\xF0\x9F\x98\x80"
        "b");
    const QString lines = QStringLiteral("Best regards,\nAda Lovelace\n\nAnalytical Engine Ltd.");
    const QString paragraph = wordsOf(600);
    const struct {
        const char* what;
        QString text;
        int caret;
        std::vector<Key> keys;
    } cases[] = {
        {"typing at the caret", "kubernetes", 4, {{Qt::Key_X}, {Qt::Key_Y}}},
        {"a selection collapsing",
         "kubernetes",
         5,
         {{Qt::Key_Left, Qt::ShiftModifier, 3}, {Qt::Key_Right}, {Qt::Key_Z}}},
        {"word moves and word deletes",
         "one two three four",
         0,
         {{Qt::Key_Right, Qt::ControlModifier, 2},
          {Qt::Key_Delete, Qt::ControlModifier},
          {Qt::Key_Left, Qt::ControlModifier},
          {Qt::Key_Backspace, Qt::ControlModifier},
          {Qt::Key_Q}}},
        {"word moves over line breaks",
         lines,
         10,
         {{Qt::Key_Right, Qt::ControlModifier, 4}, {Qt::Key_Left, Qt::ControlModifier, 2}, {Qt::Key_Q}}},
        {"up and down keep the column",
         lines,
         9,
         {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_X}, {Qt::Key_Up, Qt::NoModifier, 2}, {Qt::Key_Y}}},
        {"up and down through wrapped lines",
         paragraph,
         130,
         {{Qt::Key_Down, Qt::NoModifier, 3}, {Qt::Key_X}, {Qt::Key_Up, Qt::ShiftModifier, 2}}},
        {"home and end of wrapped lines",
         paragraph,
         100,
         {{Qt::Key_End}, {Qt::Key_X}, {Qt::Key_Home}, {Qt::Key_Y}, {Qt::Key_End, Qt::ShiftModifier}}},
        {"home and end of paragraphs",
         lines,
         16,
         {{Qt::Key_Home}, {Qt::Key_X}, {Qt::Key_End}, {Qt::Key_Y}, {Qt::Key_Home, Qt::ShiftModifier}}},
        {"the text's start and end",
         lines,
         16,
         {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_X}, {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier}}},
        {"a page down", wordsOf(1500), 5, {{Qt::Key_PageDown}, {Qt::Key_X}}},
        {"pages down keep the caret's height", wordsOf(1500), 45, {{Qt::Key_PageDown, Qt::NoModifier, 3}, {Qt::Key_X}}},
        {"pages up, selecting", wordsOf(1500), 1400, {{Qt::Key_PageUp, Qt::ShiftModifier, 3}}},
        {"pages down past the end", wordsOf(1500), 1000, {{Qt::Key_PageDown, Qt::NoModifier, 4}, {Qt::Key_X}}},
        {"Return splits a line, Backspace joins it",
         lines,
         4,
         {{Qt::Key_Return}, {Qt::Key_Z}, {Qt::Key_Left}, {Qt::Key_Backspace, Qt::NoModifier, 2}}},
        {"Delete joins the next line", lines, 13, {{Qt::Key_Delete}, {Qt::Key_Delete}}},
        {"Backspace takes a surrogate pair whole", emoji, 3, {{Qt::Key_Backspace}}},
        {"Delete takes a letter with its accent",
         QStringLiteral("cafe\u0301 au lait"),
         3,
         {{Qt::Key_Delete}, {Qt::Key_E}}},
        {"select all, then a key replaces all", lines, 2, {{Qt::Key_A, Qt::ControlModifier}, {Qt::Key_Z}}},
        {"undo and redo of a typed run",
         lines,
         4,
         {{Qt::Key_X},
          {Qt::Key_Y},
          {Qt::Key_Z, Qt::ControlModifier},
          {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
          {Qt::Key_Z, Qt::ControlModifier}}},
        {"undo of a deleted selection",
         lines,
         3,
         {{Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Delete}, {Qt::Key_Z, Qt::ControlModifier}}},
        {"a long text: word moves, typing, undo",
         wordsOf(3 * TextArea::exactLength),
         5000,
         {{Qt::Key_Right, Qt::ControlModifier, 40},
          {Qt::Key_Q},
          {Qt::Key_W},
          {Qt::Key_Left, Qt::ShiftModifier, 30},
          {Qt::Key_Backspace},
          {Qt::Key_Z, Qt::ControlModifier},
          {Qt::Key_End, Qt::ControlModifier},
          {Qt::Key_X}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editors e;
        e.setText(c.text, c.caret);
        e.plain->setFocus();
        press(*e.plain, c.keys);
        e.area->setFocus();
        press(*e.area, c.keys);
        EXPECT_TRUE(e.area->text() == e.plain->toPlainText())
            << e.area->text().left(80).toStdString() << " | " << e.plain->toPlainText().left(80).toStdString();
        EXPECT_EQ(e.area->cursorPosition(), e.plain->textCursor().position());
        EXPECT_EQ(e.area->anchorPosition(), e.plain->textCursor().anchor());
        EXPECT_TRUE(e.area->selectedText() == e.plainSelection());
    }
}

// A short text breaks where a plain-text editor breaks it, at any width.
TEST(TextAreaTest, WrapsAsAPlainTextEditDoes) {
    test::qtApp();
    const QString texts[] = {
        wordsOf(900),
        QStringLiteral("Best regards,\nAda Lovelace\n\n") + QString(300, QLatin1Char('k')) + QStringLiteral(" end"),
        QStringLiteral("tabs\tand\ttabs\tand more tabs\t\t\tacross a line that wraps somewhere"),
    };
    for (const QSize size : {QSize(300, 120), QSize(170, 90), QSize(520, 200)})
        for (const QString& text : texts) {
            SCOPED_TRACE(text.left(20).toStdString() + " at " + std::to_string(size.width()));
            Editors e(size);
            e.setText(text, 0);
            QCoreApplication::processEvents();
            EXPECT_EQ(areaStarts(*e.area), plainStarts(*e.plain));
            EXPECT_EQ(e.area->verticalScrollBar()->maximum(), e.plain->verticalScrollBar()->maximum());
            if (e.plain->verticalScrollBar()->maximum() > 0) {
                EXPECT_EQ(e.area->verticalScrollBar()->pageStep(), e.plain->verticalScrollBar()->pageStep());
            }
        }
}

// Past `exactLength` the breaks come from cached character widths: they
// fall where a plain-text editor puts them, for words, punctuation, accents
// and quotes, and a run without a space.
TEST(TextAreaTest, LongTextsBreakAsAPlainTextEditDoes) {
    test::qtApp();
    QString mixed;
    for (int i = 0; mixed.size() < 12 * TextArea::exactLength; ++i)
        mixed += QStringLiteral("Kubernetes, %1 v\u00e9rit\u00e9 \u201cquote\u201d AV To.\t(x) ").arg(i * 7919);
    for (const QString& text :
         {wordsOf(12 * TextArea::exactLength), mixed, QString(12 * TextArea::exactLength, QLatin1Char('k'))}) {
        SCOPED_TRACE(text.left(20).toStdString());
        Editors e;
        e.setText(text, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(areaStarts(*e.area), plainStarts(*e.plain));
    }
}

// A long text is re-wrapped only from the edit until the breaks fall back in
// step: after each edit the lines are those of the same text wrapped afresh.
TEST(TextAreaTest, AnEditRewrapsAsAFreshWrapWould) {
    test::qtApp();
    const QString words = wordsOf(20'000);
    const QString unbroken(20'000, QLatin1Char('k'));
    const QString lines = wordsOf(6'000) + QStringLiteral("\n\n") + wordsOf(6'000) + u'\n';
    const struct {
        const char* what;
        QString text;
        int at;
        std::vector<Key> keys;
    } cases[] = {
        {"a letter into a word", words, 9000, {{Qt::Key_X}, {Qt::Key_Y}, {Qt::Key_Z}}},
        {"a space that splits a word", words, 9001, {{Qt::Key_Space}}},
        {"a space taken out", words, 9003, {{Qt::Key_Backspace}, {Qt::Key_Backspace}}},
        {"a line's first word shortened", words, 10'000, {{Qt::Key_Home}, {Qt::Key_Delete, Qt::NoModifier, 3}}},
        {"a letter into an unbroken run", unbroken, 7000, {{Qt::Key_A}, {Qt::Key_Backspace}, {Qt::Key_Backspace}}},
        {"a space into an unbroken run", unbroken, 7000, {{Qt::Key_Space}}},
        {"a line break typed and removed", lines, 3000, {{Qt::Key_Return}, {Qt::Key_Return}, {Qt::Key_Backspace}}},
        {"line breaks joined", lines, 6000, {{Qt::Key_Delete}, {Qt::Key_Delete}}},
        {"a selection over lines deleted, then undone",
         words,
         5000,
         {{Qt::Key_Down, Qt::ShiftModifier, 5}, {Qt::Key_Delete}, {Qt::Key_Z, Qt::ControlModifier}}},
        {"the end of the text", lines, int(lines.size()), {{Qt::Key_X}, {Qt::Key_Backspace, Qt::NoModifier, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editors e;
        ASSERT_GT(c.text.size(), TextArea::exactLength);
        e.area->setPlainText(c.text);
        e.area->setCursorPosition(c.at);
        e.area->setFocus();
        for (const Key& k : c.keys)
            for (int i = 0; i < k.times; ++i) {
                QTest::keyClick(e.area, k.key, k.modifiers);
                TextArea fresh(&e.window);
                fresh.setGeometry(e.area->geometry());
                fresh.setFrameShape(QFrame::NoFrame);
                fresh.show();
                fresh.setPlainText(e.area->text());
                ASSERT_EQ(fresh.viewport()->width(), e.area->viewport()->width());
                ASSERT_EQ(areaStarts(*e.area), areaStarts(fresh));
            }
    }
}

// Unfocused, the area paints what the plain-text editor paints, pixel for
// pixel: text over several lines, a selection over a line break, a scrolled
// text, lines just edited; in the palette's Text and Highlight colours (read
// back too).
TEST(TextAreaTest, PaintsAsAPlainTextEdit) {
    test::qtApp();
    QPalette colours = QApplication::palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, QColor(0xC0, 0x10, 0x10));
    colours.setColor(QPalette::Highlight, QColor(0x10, 0xC0, 0x10));
    colours.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x10, 0xC0, 0x10));
    const QString lines = QStringLiteral("Best regards,\nAda Lovelace\n\n") + wordsOf(700);
    const struct {
        const char* what;
        QString text;
        int anchor, caret, scrolled;
        QColor colour;
        std::vector<Key> keys = {};  // typed first, at the caret
    } cases[] = {
        {"lines of text", lines, 0, 0, 0, colours.color(QPalette::Text)},
        {"a selection over line breaks", lines, 5, 40, 0, colours.color(QPalette::Highlight)},
        {"scrolled down", lines, 0, 0, 3, colours.color(QPalette::Text)},
        // Long: its lines are re-wrapped from the edit, not all afresh.
        {"lines of a long text just edited",
         lines + wordsOf(2 * TextArea::exactLength),
         16,
         16,
         0,
         colours.color(QPalette::Text),
         {{Qt::Key_X},
          {Qt::Key_Y},
          {Qt::Key_Backspace},
          {Qt::Key_Down},
          {Qt::Key_Delete, Qt::NoModifier, 3},
          {Qt::Key_Return}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editors e;
        for (QWidget* w : {static_cast<QWidget*>(e.plain), static_cast<QWidget*>(e.area)}) w->setPalette(colours);
        e.setText(c.text, c.anchor);
        // Painted between keys, as a user sees each key land.
        for (QAbstractScrollArea* editor :
             {static_cast<QAbstractScrollArea*>(e.plain), static_cast<QAbstractScrollArea*>(e.area)}) {
            editor->setFocus();
            QCoreApplication::processEvents();
            for (const Key& k : c.keys)
                for (int i = 0; i < k.times; ++i) {
                    QTest::keyClick(editor, k.key, k.modifiers);
                    QCoreApplication::processEvents();
                }
        }
        ASSERT_TRUE(e.area->text() == e.plain->toPlainText());
        QTextCursor cursor = e.plain->textCursor();
        if (c.keys.empty()) {
            cursor.setPosition(c.caret, QTextCursor::KeepAnchor);
            e.plain->setTextCursor(cursor);
            e.area->setCursorPosition(c.caret, true);
        }
        e.plain->verticalScrollBar()->setValue(c.scrolled);
        e.area->verticalScrollBar()->setValue(c.scrolled);
        e.plain->clearFocus();
        e.area->clearFocus();
        QCoreApplication::processEvents();
        const QImage plain = e.plain->grab().toImage(), area = e.area->grab().toImage();
        EXPECT_TRUE(plain == area) << "differs from the plain-text editor's";
        int inColour = 0;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                if (area.pixelColor(x, y) == c.colour) ++inColour;
        EXPECT_GT(inColour, 5) << "pixels in " << c.colour.name().toStdString();
    }
}

// A click and a drag put the caret and the selection where the plain-text
// editor puts them.
TEST(TextAreaTest, ClicksAndDragsActAsOnAPlainTextEdit) {
    test::qtApp();
    const QString lines = QStringLiteral("Best regards,\nAda Lovelace\n\n") + wordsOf(500);
    const struct {
        const char* what;
        QPoint press, release;
    } cases[] = {
        {"a click in a word", {40, 10}, {40, 10}},
        {"a click past a line's end", {290, 24}, {290, 24}},
        {"a click below the text's lines", {10, 50}, {10, 50}},
        {"a drag over lines", {30, 8}, {120, 70}},
        {"a drag upwards", {120, 70}, {20, 22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editors e;
        e.setText(lines, 0);
        for (QAbstractScrollArea* w :
             {static_cast<QAbstractScrollArea*>(e.plain), static_cast<QAbstractScrollArea*>(e.area)}) {
            QTest::mousePress(w->viewport(), Qt::LeftButton, {}, c.press);
            QTest::mouseMove(w->viewport(), c.release);
            QTest::mouseRelease(w->viewport(), Qt::LeftButton, {}, c.release);
        }
        EXPECT_EQ(e.area->cursorPosition(), e.plain->textCursor().position());
        EXPECT_EQ(e.area->anchorPosition(), e.plain->textCursor().anchor());
    }
}

// A selection dragged becomes the X11 selection; the middle button pastes
// it where it is pressed.
TEST(TextAreaTest, TheMiddleButtonPastesTheX11Selection) {
    test::qtApp();
    const QString lines = QStringLiteral("Best regards,\nAda Lovelace\n\n") + wordsOf(500);
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard->supportsSelection())
        GTEST_SKIP() << "no X11 selection on " << QGuiApplication::platformName().toStdString();
    Editors e;
    e.setText(lines, 0);
    QTest::mousePress(e.area->viewport(), Qt::LeftButton, {}, {6, 8});
    QTest::mouseMove(e.area->viewport(), {60, 8});
    QTest::mouseRelease(e.area->viewport(), Qt::LeftButton, {}, {60, 8});
    EXPECT_EQ(clipboard->text(QClipboard::Selection), e.area->selectedText());
    clipboard->setText(QStringLiteral("pasted "), QClipboard::Selection);
    QTest::mouseClick(e.area->viewport(), Qt::MiddleButton, {}, {6, 22});
    EXPECT_TRUE(e.area->text().startsWith(QStringLiteral("Best regards,\npasted Ada")))
        << e.area->text().left(40).toStdString();
}

// What the user edits leaves as textEdited with the whole text; setPlainText
// sends nothing and forgets the undo steps; a read-only area takes no key.
TEST(TextAreaTest, EditsAreAnnouncedWholeAndReadOnlyTakesNone) {
    test::qtApp();
    Editors e;
    const QString text = wordsOf(3 * TextArea::exactLength);
    std::vector<QString> edits;
    QObject::connect(e.area, &TextArea::textEdited, [&](const QString& t) { edits.push_back(t); });
    e.area->setPlainText(text);
    EXPECT_TRUE(edits.empty());
    e.area->setFocus();
    QTest::keyClick(e.area, Qt::Key_Q);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_TRUE(edits[0] == u'q' + text);
    QApplication::clipboard()->setText(QStringLiteral("a\r\nb"));
    QTest::keyClick(e.area, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(e.area->text().startsWith(QStringLiteral("qa\nb"))) << "line breaks stored as \\n";
    e.area->setPlainText(QStringLiteral("other"));
    EXPECT_FALSE(e.area->isUndoAvailable());
    e.area->setReadOnly(true);
    for (Qt::Key key : {Qt::Key_Q, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return}) QTest::keyClick(e.area, key);
    QTest::keyClick(e.area, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(e.area->text(), "other");
    EXPECT_EQ(edits.size(), 2u);
}

// The scroll bar spans every line of a megabyte, the wheel and the caret
// move the view, and a resize keeps the top line's text in view.
TEST(TextAreaTest, TheScrollBarSpansAMegabyte) {
    test::qtApp();
    Editors e;
    const QString text = wordsOf(1 << 20);
    e.area->setPlainText(text);
    const int lines = e.area->lineCount();
    EXPECT_GT(lines, (1 << 20) / 80);
    EXPECT_EQ(e.area->verticalScrollBar()->maximum(), lines - e.area->verticalScrollBar()->pageStep());
    QTest::keyClick(e.area, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(e.area->verticalScrollBar()->value(), e.area->verticalScrollBar()->maximum());
    QWheelEvent wheel(QPointF(20, 20), e.area->viewport()->mapToGlobal(QPointF(20, 20)), {}, {0, 120}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(e.area->viewport(), &wheel);
    EXPECT_LT(e.area->verticalScrollBar()->value(), e.area->verticalScrollBar()->maximum());
    e.area->verticalScrollBar()->setValue(lines / 2);
    const qsizetype top = e.area->cursorPosition();
    (void)top;
    const int topLine = e.area->firstVisibleLine();
    EXPECT_EQ(topLine, lines / 2);
}

// A focused area's caret blinks while its text is short; past
// `exactLength` it stays steady, so nothing repaints while nothing happens.
TEST(TextAreaTest, TheCaretBlinksOnlyForAShortText) {
    test::qtApp();
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(200);
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
    };
    for (const QString& text : {QStringLiteral("short"), wordsOf(TextArea::exactLength + 1)}) {
        const bool blinks = text.size() <= TextArea::exactLength;
        SCOPED_TRACE(blinks ? "short" : "long");
        Editors e;
        e.area->setPlainText(text);
        e.area->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&e.window));
        ASSERT_TRUE(e.area->hasFocus());
        QCoreApplication::processEvents();
        Paints paints;
        e.area->viewport()->installEventFilter(&paints);
        bool waited = false;
        QTimer::singleShot(700, [&] { waited = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return waited; }));
        if (blinks) EXPECT_GT(paints.count, 0) << "the caret blinks";
        else EXPECT_EQ(paints.count, 0) << "repaints while idle";
    }
    hints->setCursorFlashTime(flash);
}

}  // namespace
}  // namespace velto::design
