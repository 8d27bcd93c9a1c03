// Fonts registered from the embedded resources.
#include "qt_app.h"
#include "velto/design/typography.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

#include <gtest/gtest.h>

namespace velto::design {
namespace {

TEST(BundledFonts, RegisteredFontsBackTheTextStyles) {
    test::qtApp();
    EXPECT_FALSE(hasFontFamily(QStringLiteral("Newsreader")));
    registerBundledFonts();
    registerBundledFonts();
    EXPECT_TRUE(hasFontFamily(QStringLiteral("Newsreader")));
    EXPECT_TRUE(hasFontFamily(QStringLiteral("JetBrains Mono")));

    const QFontInfo display(Typography::display().font);
    EXPECT_EQ(display.family(), QStringLiteral("Newsreader"));
    EXPECT_EQ(display.styleName(), QStringLiteral("Light"));
    EXPECT_EQ(QFontInfo(Typography::title().font).family(), QStringLiteral("Newsreader"));
    EXPECT_EQ(QFontInfo(Typography::title().font).styleName(), QStringLiteral("Regular"));
    EXPECT_EQ(QFontInfo(Typography::mono().font).family(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(QFontInfo(Typography::eyebrow().font).pixelSize(), 11);
    // Display comes from the static light cut (no variation table), the
    // regular styles from the variable file.
    EXPECT_TRUE(QRawFont::fromFont(Typography::display().font).fontTable("fvar").isEmpty());
    EXPECT_FALSE(QRawFont::fromFont(Typography::title().font).fontTable("fvar").isEmpty());
    // The system styles keep the system family.
    EXPECT_EQ(QFontInfo(Typography::body().font).family(), QStringLiteral("DejaVu Sans"));
}

TEST(BundledFonts, SecondRunRegistersNothing) {
    int calls = 0;
    detail::FontRegistration registration;
    const auto counting = [&](const QString& path) {
        EXPECT_TRUE(path.startsWith(QStringLiteral(":/Fonts/"))) << path.toStdString();
        ++calls;
        return true;
    };
    EXPECT_EQ(registration.run(QStringLiteral(":/"), counting), 3);
    EXPECT_EQ(registration.run(QStringLiteral(":/"), counting), 0);
    EXPECT_EQ(calls, 3);
}

TEST(BundledFonts, MissingFilesAndFailedRegistrationsAreSkipped) {
    detail::FontRegistration registration;
    int calls = 0;
    EXPECT_EQ(
        registration.run(QStringLiteral("/nonexistent-velto-root"), [&](const QString&) { return ++calls, false; }), 0);
    EXPECT_EQ(calls, 0);
    detail::FontRegistration failing;
    EXPECT_EQ(failing.run(QStringLiteral(":/"), [](const QString&) { return false; }), 3);
}

}  // namespace
}  // namespace velto::design
