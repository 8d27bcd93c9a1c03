#include "qt_app.h"
#include "velto/design/components.h"
#include "velto/design/wrap_layout.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace velto::design {
namespace {

void layOut(QWidget& widget, int width) {
    widget.setPalette(test::lightPalette());
    widget.resize(width, widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height());
    widget.layout()->activate();
}

const QString longText = QStringLiteral(
    "Velto listens only while you hold the key, transcribes on this computer and never sends your "
    "voice anywhere; the clean-up model runs locally as well, so dictation keeps working offline.");

int oneLineHeight(const TextStyle& style) {
    return StyledLabel(QStringLiteral("x"), style, Palette::ink).sizeHint().height();
}

TEST(PaneSection, StacksTitleAndContent) {
    test::qtApp();
    auto* content = new QWidget;
    content->setFixedHeight(40);
    PaneSection plain(QStringLiteral("Hotkey"), std::nullopt, content);
    layOut(plain, 600);
    EXPECT_EQ(plain.descriptionLabel(), nullptr);
    EXPECT_EQ(content->geometry().top() - plain.titleLabel()->geometry().bottom() - 1, 14);

    auto* body = new QWidget;
    body->setFixedHeight(40);
    PaneSection described(QStringLiteral("History"), longText, body);
    layOut(described, 800);
    EXPECT_EQ(described.width(), 800);
    StyledLabel* description = described.descriptionLabel();
    ASSERT_NE(description, nullptr);
    EXPECT_LE(description->width(), 420);
    EXPECT_GT(description->height(), oneLineHeight(Typography::caption()));
    EXPECT_EQ(description->geometry().top() - described.titleLabel()->geometry().bottom() - 1, 7);
    EXPECT_EQ(body->geometry().top() - description->geometry().bottom() - 1, 14);
}

TEST(Hint, WrapsAt360) {
    test::qtApp();
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* hint = new Hint(longText);
    layout->addWidget(hint, 0, Qt::AlignLeading);
    layOut(host, 800);
    EXPECT_LE(hint->width(), 360);
    EXPECT_GT(hint->height(), oneLineHeight(Typography::caption()));
    ErrorText error(longText);
    EXPECT_EQ(error.heightForWidth(2000), oneLineHeight(Typography::caption()));  // no limit of its own
}

TEST(FormRow, LabelColumnIsFixed) {
    test::qtApp();
    for (const QString& label : {QStringLiteral("Hotkey"), QString(), longText}) {
        SCOPED_TRACE(label.left(10).toStdString());
        auto* combo = new QComboBox;
        combo->addItem(QStringLiteral("Right Super"));
        FormRow row(label, combo);
        layOut(row, 600);
        EXPECT_EQ(row.label()->width(), 118);
        EXPECT_EQ(combo->geometry().left(), 132);
        // Labels too long for the column wrap inside it.
        if (label == longText) {
            EXPECT_GT(row.label()->height(), oneLineHeight(Typography::body()) * 3);
        }
    }
}

TEST(FormRow, FirstBaselinesLineUp) {
    test::qtApp();
    auto* value = new StyledLabel(QStringLiteral("Large text"), Typography::lead(), Palette::ink);
    FormRow row(QStringLiteral("Size"), value);
    layOut(row, 600);
    EXPECT_NEAR(row.label()->geometry().top() + row.label()->firstBaseline(),
                value->geometry().top() + value->firstBaseline(), 1.0);
    EXPECT_GT(row.label()->geometry().top(), 0);
}

TEST(ToggleRow, DisabledRowCannotBeFlipped) {
    test::qtApp();
    ToggleRow row(QStringLiteral("Launch at login"), QStringLiteral("Starts Velto when you log in."), true);
    layOut(row, 400);
    QSignalSpy toggled(&row, &ToggleRow::toggled);
    QTest::mouseClick(row.switchButton(), Qt::LeftButton);
    EXPECT_FALSE(row.isOn());
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(row.label()->color().light.r, Palette::inkTertiary.light.r);
    ASSERT_NE(row.hint(), nullptr);
    EXPECT_EQ(row.hint()->color().light.r, Palette::inkTertiary.light.r);
    // The label is drawn in the muted colour.
    const QImage label = row.label()->grab().toImage();
    bool found = false;
    for (int y = 0; y < label.height() && !found; ++y)
        for (int x = 0; x < label.width() && !found; ++x) found = (label.pixel(x, y) & 0xFFFFFF) == 0x8A8271;
    EXPECT_TRUE(found);

    row.setRowDisabled(false);
    QTest::mouseClick(row.switchButton(), Qt::LeftButton);
    EXPECT_TRUE(row.isOn());
    EXPECT_EQ(toggled.count(), 1);
    QTest::mouseClick(row.label(), Qt::LeftButton);  // the label does not toggle
    EXPECT_TRUE(row.isOn());
    EXPECT_EQ(row.switchButton()->accessibleName(), QStringLiteral("Launch at login"));
}

TEST(Eyebrow, UpperCasesWithoutTheLocale) {
    test::qtApp();
    const QLocale previous;
    QLocale::setDefault(QLocale(QStringLiteral("tr_TR")));
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {{u"general", u"GENERAL"}, {u"istanbul", u"ISTANBUL"}, {u"straße", u"STRASSE"}};
    for (const Case& c : cases) EXPECT_EQ(Eyebrow(QString::fromUtf16(c.in)).text(), QString::fromUtf16(c.out));
    Eyebrow changed(QStringLiteral("today"));
    changed.setText(QStringLiteral("last 7 days"));
    EXPECT_EQ(changed.text(), QStringLiteral("LAST 7 DAYS"));
    QLocale::setDefault(previous);
    EXPECT_EQ(Eyebrow(QStringLiteral("x"), nullptr, Palette::accent).color().light.r, Palette::accent.light.r);
}

TEST(ListControls, RemoveDisabledAndCountAtTheTrailingEdge) {
    test::qtApp();
    ListControls controls(QStringLiteral("3 words"), true);
    controls.show();
    layOut(controls, 400);
    EXPECT_TRUE(controls.removeButton()->isVisible());
    EXPECT_FALSE(controls.removeButton()->isEnabled());
    EXPECT_FALSE(controls.addButton()->icon().isNull());
    EXPECT_EQ(controls.countLabel()->geometry().right(), controls.rect().right());
    EXPECT_EQ(controls.removeButton()->geometry().left() - controls.addButton()->geometry().right() - 1, 7);

    QSignalSpy added(&controls, &ListControls::addClicked);
    QSignalSpy removed(&controls, &ListControls::removeClicked);
    QTest::mouseClick(controls.addButton(), Qt::LeftButton);
    QTest::mouseClick(controls.removeButton(), Qt::LeftButton);
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    controls.setRemoveDisabled(false);
    QTest::mouseClick(controls.removeButton(), Qt::LeftButton);
    EXPECT_EQ(removed.count(), 1);
}

TEST(PaneDivider, OneHairlinePixelHigh) {
    test::qtApp();
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* divider = new PaneDivider;
    layout->addWidget(divider);
    layOut(host, 300);
    EXPECT_EQ(divider->height(), 1);
    EXPECT_EQ(divider->width(),
              host.contentsRect().width() - layout->contentsMargins().left() - layout->contentsMargins().right());
    EXPECT_EQ(divider->grab().toImage().pixel(10, 0) & 0xFFFFFF, 0xE0DACDu);
}

TEST(BrandCard, SquareAndRoundedCorners) {
    test::qtApp();
    BrandCard square(0);
    square.setPalette(test::lightPalette());
    square.resize(80, 60);
    const QImage s = square.grab().toImage();
    EXPECT_EQ(s.pixel(0, 0) & 0xFFFFFF, 0xE0DACDu);
    EXPECT_EQ(s.pixel(40, 30) & 0xFFFFFF, 0xEFE9DDu);

    BrandCard rounded(12);
    rounded.setPalette(test::lightPalette());
    rounded.resize(80, 60);
    const QRgb corner = rounded.grab().toImage().pixel(1, 1) & 0xFFFFFF;
    EXPECT_NE(corner, 0xEFE9DDu);
    EXPECT_NE(corner, 0xE0DACDu);
    EXPECT_EQ(rounded.grab().toImage().pixel(40, 0) & 0xFFFFFF, 0xE0DACDu);
}

TEST(InsetContainer, RoundedSurfaceWithBorderOverItsContent) {
    test::qtApp();
    auto* content = new QWidget;  // transparent
    content->setMinimumHeight(60);
    InsetContainer inset(content);
    layOut(inset, 120);
    const QImage image = inset.grab().toImage();
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xF6F3ECu);  // backdrop outside the corner
    EXPECT_EQ(image.pixel(60, 0) & 0xFFFFFF, 0xCFC8BAu);  // border on the top edge
    EXPECT_EQ(image.pixel(0, image.height() / 2) & 0xFFFFFF, 0xCFC8BAu);  // left edge
    EXPECT_EQ(image.pixel(60, 30) & 0xFFFFFF, 0xFFFFFFu);  // surface inside
    EXPECT_EQ(content->width(), 120);
}

TEST(SectionLabel, SmallSemiboldTracked) {
    test::qtApp();
    SectionLabel label(QStringLiteral("Raw transcript"));
    EXPECT_EQ(label.text(), QStringLiteral("Raw transcript"));
    EXPECT_EQ(label.textStyle().font.pixelSize(), 10);
    EXPECT_EQ(label.textStyle().font.weight(), QFont::DemiBold);
    EXPECT_NEAR(label.textStyle().font.letterSpacing(), 0.8, 1.0 / 64);
}

// Tab onto a switch draws an accent ring around its track, on and off.
TEST(ToggleRow, KeyboardFocusShowsARing) {
    test::qtApp();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    column->addWidget(before);
    auto* row = new ToggleRow(QStringLiteral("Launch at login"), std::nullopt, false, &window);
    column->addWidget(row);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Switch* toggle = row->switchButton();
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        row->setOn(on);
        before->setFocus(Qt::OtherFocusReason);
        const QImage plain = toggle->grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(toggle->hasFocus());
        const QImage focused = toggle->grab().toImage();
        const QColor edge = focused.pixelColor(1, focused.height() / 2);
        EXPECT_NE(edge, plain.pixelColor(1, plain.height() / 2)) << "Tab changes the switch's pixels";
        EXPECT_GT(edge.blue(), edge.red()) << "an accent (blue) ring: " << edge.name().toStdString();
    }
}

// Widgets that fit the width exactly stay on one line; a pixel less wraps
// the last, leading and trailing alike.
TEST(WrapLayout, AnExactFitStaysOnOneLine) {
    test::qtApp();
    constexpr int spacing = 10, vertical = 4, height = 20;
    struct Case {
        const char* what;
        std::vector<int> leading, trailing;
        int fit;  // the width that holds them all on one line
    } cases[] = {
        {"three leading", {50, 50, 50}, {}, 170},
        {"two leading and one trailing", {50, 50}, {40}, 160},
        {"one leading and two trailing", {50}, {30, 40}, 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget host;
        auto* layout = new WrapLayout(spacing, vertical, &host);
        std::vector<QWidget*> widgets;
        const auto add = [&](int width, bool trailing) {
            auto* w = new QWidget(&host);
            w->setFixedSize(width, height);
            trailing ? layout->addTrailingWidget(w) : layout->addWidget(w);
            widgets.push_back(w);
        };
        for (int w : c.leading) add(w, false);
        for (int w : c.trailing) add(w, true);
        EXPECT_EQ(layout->heightForWidth(c.fit), height);
        EXPECT_EQ(layout->heightForWidth(c.fit - 1), 2 * height + vertical);
        layout->setGeometry(QRect(0, 0, c.fit, height));
        for (QWidget* w : widgets) EXPECT_EQ(w->y(), 0);
        EXPECT_EQ(widgets.back()->geometry().right(), c.fit - 1) << "the last ends at the right edge";
        layout->setGeometry(QRect(0, 0, c.fit - 1, 2 * height + vertical));
        EXPECT_EQ(widgets.back()->y(), height + vertical) << "a pixel less: the last wraps";
    }
}

}  // namespace
}  // namespace velto::design
