// The UI test kit: one QApplication per test process that sees only DejaVu
// and the bundled fonts, the two test themes, and renderings compared with
// committed references. Main thread only; references live under
// app/ui/tests/reference/<feature>/. VELTO_UPDATE_REFERENCES rewrites them:
// "1" every reference, otherwise only those whose name ("<feature>/<case>")
// contains the value or matches it as a glob ("settings/*"); several filters
// are separated by commas.
#pragma once

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QString>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

class QComboBox;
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

// `window` drawn in `theme` with the list of `picker`, one of its pickers,
// open over it where it shows on screen; the list is closed again.
QImage renderWithOpenPopup(QWidget& window, QComboBox& picker, Theme theme);

// A pixel differs when any channel, alpha included, differs by more than
// this (out of 255): the same code renders the same picture, so only
// rounding may move a channel.
constexpr int channelTolerance = 4;

// The number of pixels that differ; the images have the same size.
qint64 differingPixels(const QImage& a, const QImage& b);

// Whether VELTO_UPDATE_REFERENCES asks for the reference `name` to be rewritten.
bool updatesReference(const QString& name);

// Renders in both themes and compares with "<name>-light.png" and
// "<name>-dark.png" (name: "<feature>/<case>"). `allowedPixels` is how many
// pixels of each rendering may differ; a caller raises it only where
// antialiasing is known to vary, and says why.
using Renderer = std::function<QImage(Theme)>;
void expectMatchesReference(const QString& name, const Renderer& render, qint64 allowedPixels = 0);
void expectMatchesReference(QWidget& widget, const QString& name, qint64 allowedPixels = 0);

// The texts a user reads under `root`, in the widgets' order: each paired
// with the object name of the widget that shows it, else of its nearest
// named ancestor (Qt's own "qt_" names do not count). A text is a label's, a
// button's, a field's (its placeholder while empty), each entry of a picker
// or each cell of a list; widgets hidden inside `root` are left out.
using TextTable = std::vector<std::pair<QString, QString>>;
TextTable shownTexts(const QWidget& root);

// The tables one after the other: a window's texts from the parts it shows.
TextTable joined(std::initializer_list<TextTable> parts);

// Expects exactly `expected`, in order; a failure prints what is shown as a
// table to compare.
void expectTexts(const QWidget& root, const TextTable& expected);

}  // namespace velto::ui::testing
