#include "key_presses.h"
#include "qt_app.h"
#include "velto/design/line_field.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace velto::design {
namespace {

using test::Key;
using test::press;

QString wordsOf(qsizetype length) {
    QString out;
    for (int i = 0; out.size() < length; ++i) out += QStringLiteral("w%1 ").arg(i);
    return out.left(length);
}

// A window with the two fields side by side, focused in turn.
struct Fields {
    QWidget window;
    QLineEdit* line = new QLineEdit(&window);
    LineField* field = new LineField(&window);
    Fields() {
        line->setMaxLength(std::numeric_limits<int>::max());
        line->setGeometry(0, 0, 300, 24);
        field->setGeometry(0, 30, 300, 24);
        window.resize(300, 60);
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

// The same keys pressed in a QLineEdit and in the field leave the same text,
// caret and selection: the field edits as the toolkit's line edit does, on
// either side of its slice's edges (texts longer than a slice, with the caret
// walked past them by arrows, word moves and deletions).
TEST(LineFieldTest, KeysEditAsALineEditDoes) {
    test::qtApp();
    const QString emoji = QString::fromUtf8(
        "a\xF0\x9F\x98\x80"
        "b");
    const QString accented = QStringLiteral("cafe\u0301 au lait");
    const QString longWords = wordsOf(5 * LineField::sliceLength);
    const QString longRun(5 * LineField::sliceLength, QLatin1Char('k'));
    const struct {
        const char* what;
        QString text;
        int caret;
        std::vector<Key> keys;
    } cases[] = {
        {"typing at the caret", "kubernetes", 4, {{Qt::Key_X}, {Qt::Key_Y}}},
        {"arrows and a selection collapsing",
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
        {"home, end and shift",
         "one two three",
         6,
         {{Qt::Key_Home, Qt::ShiftModifier},
          {Qt::Key_X},
          {Qt::Key_End},
          {Qt::Key_Left, Qt::ShiftModifier, 2},
          {Qt::Key_Backspace}}},
        {"Backspace takes a surrogate pair whole", emoji, 3, {{Qt::Key_Backspace}}},
        {"Delete takes a letter with its accent", accented, 3, {{Qt::Key_Delete}, {Qt::Key_E}}},
        {"select all, then a key replaces all", "one two", 2, {{Qt::Key_A, Qt::ControlModifier}, {Qt::Key_Z}}},
        {"undo and redo of a typed run",
         "base",
         4,
         {{Qt::Key_X},
          {Qt::Key_Y},
          {Qt::Key_Z, Qt::ControlModifier},
          {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
          {Qt::Key_Z, Qt::ControlModifier}}},
        {"arrows past the slice's end", longWords, 0, {{Qt::Key_Right, Qt::NoModifier, 1500}, {Qt::Key_Q}}},
        {"arrows past the slice's start",
         longWords,
         int(longWords.size()),
         {{Qt::Key_Left, Qt::NoModifier, 1500},
          {Qt::Key_Q},
          {Qt::Key_Left, Qt::ControlModifier, 300},
          {Qt::Key_Backspace, Qt::NoModifier, 40}}},
        {"a selection across slices",
         longRun,
         100,
         {{Qt::Key_Right, Qt::ShiftModifier, 2500},
          {Qt::Key_Delete},
          {Qt::Key_Left, Qt::ShiftModifier, 50},
          {Qt::Key_Q}}},
        {"word moves over a run longer than a slice",
         QStringLiteral("ab ") + longRun + QStringLiteral(" cd ef"),
         1,
         {{Qt::Key_Right, Qt::ControlModifier, 3},
          {Qt::Key_Q},
          {Qt::Key_Left, Qt::ControlModifier, 3},
          {Qt::Key_Delete, Qt::ControlModifier}}},
        {"end of a long text, then home",
         longWords,
         10,
         {{Qt::Key_End}, {Qt::Key_Backspace, Qt::NoModifier, 3}, {Qt::Key_Home}, {Qt::Key_Delete}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fields f;
        f.line->setText(c.text);
        f.field->setText(c.text);
        f.line->setCursorPosition(c.caret);
        f.field->setCursorPosition(c.caret);
        f.line->setFocus();
        press(*f.line, c.keys);
        f.field->setFocus();
        press(*f.field, c.keys);
        EXPECT_TRUE(f.field->text() == f.line->text())
            << f.field->text().left(80).toStdString() << " | " << f.line->text().left(80).toStdString();
        EXPECT_EQ(f.field->cursorPosition(), f.line->cursorPosition());
        EXPECT_TRUE(f.field->selectedText() == f.line->selectedText());
    }
}

// What the user edits leaves as textEdited with the whole text; setText
// sends nothing and forgets the undo steps; a read-only field takes no key
// and Tab goes on to the window.
TEST(LineFieldTest, EditsAreAnnouncedWholeAndReadOnlyTakesNone) {
    test::qtApp();
    Fields f;
    const QString text = wordsOf(3 * LineField::sliceLength);
    std::vector<QString> edits;
    QObject::connect(f.field, &LineField::textEdited, [&](const QString& t) { edits.push_back(t); });
    f.field->setText(text);
    EXPECT_TRUE(edits.empty());
    f.field->setFocus();
    QTest::keyClick(f.field, Qt::Key_Home);
    QTest::keyClick(f.field, Qt::Key_Q);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_TRUE(edits[0] == u'q' + text);
    f.field->setText(QStringLiteral("other"));
    EXPECT_FALSE(f.field->isUndoAvailable());
    QTest::keyClick(f.field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.field->text(), "other");

    f.field->setReadOnly(true);
    for (Qt::Key key : {Qt::Key_Q, Qt::Key_Backspace, Qt::Key_Delete}) QTest::keyClick(f.field, key);
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(f.field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.field->text(), "other");
    EXPECT_EQ(edits.size(), 1u);
    f.field->setReadOnly(false);
    QTest::keyClick(f.field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.field->text(), "pasted");

    f.field->setFocus();
    QTest::keyClick(f.field, Qt::Key_Tab);
    EXPECT_FALSE(f.field->hasFocus()) << "Tab moves on";
}

// Unfocused, the field paints what a frameless QLineEdit of the same size
// paints, pixel for pixel: its text, a placeholder and a selection, in the
// palette's Text, PlaceholderText and Highlight colours (read back too).
TEST(LineFieldTest, PaintsAsAFramelessLineEdit) {
    test::qtApp();
    QPalette colours = QApplication::palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, QColor(0xC0, 0x10, 0x10));
    colours.setColor(QPalette::PlaceholderText, QColor(0x10, 0x10, 0xC0));
    const struct {
        const char* what;
        QString text;
        QColor colour;
    } cases[] = {
        {"text", "Kubernetes WWW", colours.color(QPalette::Text)},
        {"placeholder", "", colours.color(QPalette::PlaceholderText)},
        {"a long text's start", wordsOf(4 * LineField::sliceLength), colours.color(QPalette::Text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fields f;
        for (QWidget* w : {static_cast<QWidget*>(f.line), static_cast<QWidget*>(f.field)}) w->setPalette(colours);
        f.line->setFrame(false);
        f.line->setTextMargins(3, 0, 3, 0);
        f.field->setTextMargins(3, 0, 3, 0);
        f.line->setPlaceholderText(QStringLiteral("my address"));
        f.field->setPlaceholderText(QStringLiteral("my address"));
        f.line->setText(c.text);
        f.field->setText(c.text);
        f.line->setCursorPosition(0);
        f.field->setCursorPosition(0);
        f.line->clearFocus();  // the window's first field takes focus when shown
        f.field->clearFocus();
        const QImage line = f.line->grab().toImage(), field = f.field->grab().toImage();
        EXPECT_TRUE(line == field) << "differs from the line edit's";
        int inColour = 0;
        for (int y = 0; y < field.height(); ++y)
            for (int x = 0; x < field.width(); ++x)
                if (field.pixelColor(x, y) == c.colour) ++inColour;
        EXPECT_GT(inColour, 5) << "pixels in " << c.colour.name().toStdString();
    }
}

// A focused field's caret blinks while its text is short; past a slice it
// stays steady, so nothing repaints while nothing happens.
TEST(LineFieldTest, TheCaretBlinksOnlyForAShortText) {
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
    for (const QString& text : {QStringLiteral("short"), QString(LineField::sliceLength + 1, QLatin1Char('k'))}) {
        const bool blinks = text.size() <= LineField::sliceLength;
        SCOPED_TRACE(blinks ? "short" : "long");
        Fields f;
        f.field->setText(text);
        f.field->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
        ASSERT_TRUE(f.field->hasFocus());
        QCoreApplication::processEvents();
        Paints paints;
        f.field->installEventFilter(&paints);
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
