// One QApplication per test process with only DejaVu and the bundled fonts,
// so renderings do not depend on the machine's fonts.
#pragma once

#include "velto/design/typography.h"

#include <QApplication>

namespace velto::test {

inline QApplication& hudApp() {
    static QApplication* app = [] {
#ifdef VELTO_TEST_FONTCONFIG
        qputenv("FONTCONFIG_FILE", VELTO_TEST_FONTCONFIG);
#endif
        static int argc = 1;
        static char name[] = "velto_hud_tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        design::registerBundledFonts();
        return created;
    }();
    return *app;
}

}  // namespace velto::test
