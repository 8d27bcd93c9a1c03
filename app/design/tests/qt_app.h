// One QApplication per test process, created on first use and never
// destroyed (static destruction order would outlive the font database), and
// palettes that set only the window colour, the one the tokens resolve from.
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

inline QPalette windowPalette(QColor window) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

inline QPalette lightPalette() { return windowPalette(QColor(QRgb(0xF6F3EC))); }

}  // namespace velto::design::test
