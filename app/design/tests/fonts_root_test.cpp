// A font file that sits at the resource root, not under "Fonts/".
#include "qt_app.h"
#include "velto/design/typography.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velto::design {
namespace {

TEST(BundledFonts, FileAtTheRootIsRegistered) {
    test::qtApp();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/Fonts/Newsreader.ttf"), root.filePath("Newsreader.ttf")));

    QStringList registered;
    detail::FontRegistration registration;
    registration.run(root.path(), [&](const QString& path) {
        registered << path;
        return QFontDatabase::addApplicationFont(path) >= 0;
    });
    EXPECT_EQ(registered, QStringList{root.filePath("Newsreader.ttf")});
    EXPECT_EQ(QFontInfo(Typography::title().font).family(), QStringLiteral("Newsreader"));
    // Only the one file: mono keeps its fallback.
    EXPECT_NE(QFontInfo(Typography::mono().font).family(), QStringLiteral("JetBrains Mono"));
}

}  // namespace
}  // namespace velto::design
