// The UI test kit: one QApplication per test process that sees only DejaVu
// and the bundled fonts, the two test themes, and renderings compared with
// committed references. Main thread only; references live under
// app/ui/tests/reference/<feature>/ and VELTO_UPDATE_REFERENCES=1 rewrites them.
#pragma once

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QString>

#include <functional>

class QWidget;

namespace velto::ui::testing {

// Created on first use and never destroyed: static destruction would
// outlive the font database.
QApplication& app();

enum class Theme { light, dark };
// Whole palettes, as a desktop theme gives the standard controls.
QPalette palette(Theme theme);
const char* themeName(Theme theme);

// `widget` at its fitting size, drawn over a transparent background in `theme`.
QImage render(QWidget& widget, Theme theme);

// The share of pixels whose channels differ by more than a little:
// antialiasing and blur rounding may move a few.
double differingFraction(const QImage& a, const QImage& b);

// Renders in both themes and compares with "<name>-light.png" and
// "<name>-dark.png" (name: "<feature>/<case>").
using Renderer = std::function<QImage(Theme)>;
void expectMatchesReference(const QString& name, const Renderer& render, double tolerance = 0.002);
void expectMatchesReference(QWidget& widget, const QString& name, double tolerance = 0.002);

}  // namespace velto::ui::testing
