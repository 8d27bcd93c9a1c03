#include "testing/ui_test_kit.h"

#include "velto/design/typography.h"

#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace velto::ui::testing {

QApplication& app() {
    static QApplication* instance = [] {
        qputenv("FONTCONFIG_FILE", VELTO_TEST_FONTCONFIG);
        static int argc = 1;
        static char name[] = "velto_ui_tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        design::registerBundledFonts();
        return created;
    }();
    return *instance;
}

QPalette palette(Theme theme) {
    QPalette p = QApplication::palette();
    if (theme == Theme::dark) {
        p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            p.setColor(role, QColor(0xEE, 0xEE, 0xEE));
        p.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
        p.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
    }
    return p;
}

const char* themeName(Theme theme) { return theme == Theme::dark ? "dark" : "light"; }

QImage render(QWidget& widget, Theme theme) {
    widget.setPalette(palette(theme));
    if (widget.layout()) widget.layout()->activate();
    widget.adjustSize();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

double differingFraction(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d =
                std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                          std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
            if (d > 24) ++differing;
        }
    }
    return double(differing) / (qint64(x.width()) * x.height());
}

void expectMatchesReference(const QString& name, const Renderer& render, double tolerance) {
    const QDir references(QStringLiteral(VELTO_UI_REFERENCE_DIR));
    const bool updating = qEnvironmentVariableIsSet("VELTO_UPDATE_REFERENCES");
    for (Theme theme : {Theme::light, Theme::dark}) {
        const QString file = references.filePath(name + QLatin1Char('-') + QLatin1String(themeName(theme)) + ".png");
        SCOPED_TRACE(file.toStdString());
        const QImage image = render(theme);
        ASSERT_FALSE(image.isNull());
        if (updating) {
            QDir().mkpath(QFileInfo(file).path());
            ASSERT_TRUE(image.save(file));
            continue;
        }
        const QImage expected(file);
        ASSERT_FALSE(expected.isNull()) << "missing reference; VELTO_UPDATE_REFERENCES=1 writes it";
        ASSERT_EQ(image.size(), expected.size());
        EXPECT_LT(differingFraction(image, expected), tolerance);
    }
}

void expectMatchesReference(QWidget& widget, const QString& name, double tolerance) {
    const QPalette before = widget.palette();
    expectMatchesReference(
        name, [&](Theme theme) { return render(widget, theme); }, tolerance);
    widget.setPalette(before);
}

}  // namespace velto::ui::testing
