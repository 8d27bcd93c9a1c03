// Reads back the keyboard focus mark: Tab pressed as a user does (a key
// event to the focused widget), then the colour just outside the control
// that took focus, as its window shows it.
#pragma once

#include "tint_probe.h"
#include "velto/design/focus_mark.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <vector>

namespace velto::ui::testing {

// Shows `window` and makes it the active one, so that focus and key events reach it.
inline ::testing::AssertionResult activate(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    if (QTest::qWaitForWindowActive(&window)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window did not become active";
}

// Left of `control`, halfway down: the middle of its mark's straight side.
inline QColor focusMarkColour(QWidget& control) {
    QWidget* window = control.window();
    const QPoint edge = control.mapTo(window, QPoint(0, control.height() / 2));
    const int x = int(std::floor(edge.x() - design::focusMarkGap - design::focusMarkWidth / 2));
    const QImage image = window->grab(QRect(x, edge.y(), 1, 1)).toImage();
    return QColor(image.pixel(0, 0));
}

// Presses Tab round `window` once: every control reached shows the mark in
// the accent, and the control it left shows none. Returns the controls reached.
inline std::vector<QWidget*> expectTabMarksEveryControl(QWidget& window, Theme theme) {
    std::vector<QWidget*> reached;
    const QColor accent = token(design::Palette::accent, theme);
    QWidget* previous = nullptr;
    for (int press = 0; press < 40; ++press) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from ? from : &window, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || now == from) break;
        if (!reached.empty() && now == reached.front()) break;
        reached.push_back(now);
        const std::string name =
            now->objectName().isEmpty() ? now->metaObject()->className() : now->objectName().toStdString();
        EXPECT_TRUE(sameColour(focusMarkColour(*now), accent, channelTolerance)) << name << " shows no accent mark";
        if (previous) {
            EXPECT_FALSE(sameColour(focusMarkColour(*previous), accent, channelTolerance))
                << "the mark stays on the control left for " << name;
        }
        previous = now;
    }
    return reached;
}

}  // namespace velto::ui::testing
