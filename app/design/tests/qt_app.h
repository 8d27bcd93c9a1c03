// One QApplication per test process, created on first use and never
// destroyed (static destruction order would outlive the font database), and
// the light theme's window colour the renderings are made against.
#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace velto::design::test {

inline QApplication& qtApp() {
    static QApplication* app = [] {
#ifdef VELTO_TEST_FONTCONFIG
        // Only DejaVu: a system-wide JetBrains Mono must not leak in.
        qputenv("FONTCONFIG_FILE", VELTO_TEST_FONTCONFIG);
#endif
        static int argc = 1;
        static char name[] = "velto_design_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(QRgb(0xF6F3EC)));
    return palette;
}

}  // namespace velto::design::test
