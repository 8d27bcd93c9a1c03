// The image kit's comparison: a small shift in one channel of one pixel is
// a difference, and the update filter names only the references it matches.
#include "testing/ui_test_kit.h"

#include <QImage>

#include <gtest/gtest.h>

namespace velto::ui::testing {
namespace {

QImage filled(QRgb colour) {
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(UiTestKitTest, CountsPixelsWhoseChannelMovesBeyondTheTolerance) {
    const QImage reference = filled(qRgba(0x80, 0x80, 0x80, 0xFF));
    struct Case {
        const char* what;
        QRgb pixel;
        qint64 n_differing;
    } cases[] = {
        {"same", qRgba(0x80, 0x80, 0x80, 0xFF), 0},
        {"red by the tolerance", qRgba(0x84, 0x80, 0x80, 0xFF), 0},
        {"red by one more", qRgba(0x85, 0x80, 0x80, 0xFF), 1},
        {"blue down by one more", qRgba(0x80, 0x80, 0x7B, 0xFF), 1},
        {"alpha by one more", qRgba(0x80, 0x80, 0x80, 0xFA), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage image = reference;
        image.setPixel(7, 3, c.pixel);
        image.setPixel(39, 29, c.pixel);
        EXPECT_EQ(differingPixels(image, reference), 2 * c.n_differing);
    }
}

TEST(UiTestKitTest, UpdatesOnlyTheReferencesTheFilterNames) {
    struct Case {
        const char* filter;
        bool general;
        bool generalGerman;
        bool hud;
    } cases[] = {
        {"", false, false, false},
        {"1", true, true, true},
        {"settings/general-german", false, true, false},
        {"german", false, true, false},
        {"settings/*", true, true, false},
        {"*/general", true, false, false},
        {"hud/,german", false, true, true},
    };
    const QByteArray before = qgetenv("VELTO_UPDATE_REFERENCES");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        qputenv("VELTO_UPDATE_REFERENCES", c.filter);
        EXPECT_EQ(updatesReference(QStringLiteral("settings/general")), c.general);
        EXPECT_EQ(updatesReference(QStringLiteral("settings/general-german")), c.generalGerman);
        EXPECT_EQ(updatesReference(QStringLiteral("hud/recording")), c.hud);
    }
    if (before.isNull()) qunsetenv("VELTO_UPDATE_REFERENCES");
    else qputenv("VELTO_UPDATE_REFERENCES", before);
}

}  // namespace
}  // namespace velto::ui::testing
