#include "testing/ui_test_kit.h"

#include "velto/design/line_field.h"
#include "velto/design/styled_label.h"
#include "velto/design/typography.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTableView>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <fnmatch.h>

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

QImage renderWithOpenPopup(QWidget& window, QComboBox& picker, Theme theme) {
    QImage image = render(window, theme);
    picker.showPopup();
    QWidget* popup = picker.view()->window();
    popup->setPalette(palette(theme));
    picker.view()->setPalette(palette(theme));
    QPainter painter(&image);
    popup->render(&painter, popup->mapToGlobal(QPoint()) - window.mapToGlobal(QPoint()));
    painter.end();
    picker.hidePopup();
    return image;
}

namespace {

int channelDifference(QRgb p, QRgb q) {
    return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                     std::abs(qAlpha(p) - qAlpha(q))});
}

// Calls `differing(col, row, p, q)` for every pixel beyond the tolerance.
template <typename Visit>
void forEachDifferingPixel(const QImage& a, const QImage& b, Visit differing) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (channelDifference(p[col], q[col]) > channelTolerance) differing(col, row, p[col], q[col]);
    }
}

QString argb(QRgb c) { return QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0')); }

}  // namespace

qint64 differingPixels(const QImage& a, const QImage& b) {
    qint64 n_differing = 0;
    forEachDifferingPixel(a, b, [&](int, int, QRgb, QRgb) { ++n_differing; });
    return n_differing;
}

bool updatesReference(const QString& name) {
    const QString value = qEnvironmentVariable("VELTO_UPDATE_REFERENCES");
    if (value.isEmpty()) return false;
    if (value == QLatin1String("1")) return true;
    for (const QString& filter : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QByteArray glob = filter.trimmed().toUtf8();
        if (name.contains(filter.trimmed()) || fnmatch(glob.constData(), name.toUtf8().constData(), 0) == 0)
            return true;
    }
    return false;
}

void expectMatchesReference(const QString& name, const Renderer& render, qint64 allowedPixels) {
    const QDir references(QStringLiteral(VELTO_UI_REFERENCE_DIR));
    const bool updating = updatesReference(name);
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
        ASSERT_FALSE(expected.isNull()) << "missing reference; VELTO_UPDATE_REFERENCES=" << name.toStdString()
                                        << " writes it";
        ASSERT_EQ(image.size(), expected.size());
        qint64 n_differing = 0;
        QString first;
        forEachDifferingPixel(image, expected, [&](int col, int row, QRgb got, QRgb want) {
            if (n_differing++ == 0)
                first =
                    QStringLiteral("(%1, %2) is %3, the reference has %4").arg(col).arg(row).arg(argb(got), argb(want));
        });
        EXPECT_LE(n_differing, allowedPixels) << "pixels differ; the first: " << first.toStdString();
    }
}

namespace {

QString ownerOf(const QWidget& widget, const QWidget& root) {
    for (const QWidget* w = &widget; w; w = w == &root ? nullptr : w->parentWidget())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) return w->objectName();
    return {};
}

// The widget's own texts; false when its children are its own parts.
bool collectOwnTexts(const QWidget& w, QStringList& texts) {
    auto add = [&](const QString& text) {
        if (!text.isEmpty()) texts.append(text);
    };
    if (auto* label = qobject_cast<const design::StyledLabel*>(&w)) {
        add(label->text());
    } else if (auto* label = qobject_cast<const QLabel*>(&w)) {
        add(label->text());
    } else if (auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        add(button->text());
    } else if (auto* field = qobject_cast<const QLineEdit*>(&w)) {
        add(field->text().isEmpty() ? field->placeholderText() : field->text());
        return false;
    } else if (auto* field = qobject_cast<const design::LineField*>(&w)) {
        add(field->text().isEmpty() ? field->placeholderText() : field->text());
        return false;
    } else if (auto* editor = qobject_cast<const QPlainTextEdit*>(&w)) {
        add(editor->toPlainText().isEmpty() ? editor->placeholderText() : editor->toPlainText());
        return false;
    } else if (auto* editor = qobject_cast<const QTextEdit*>(&w)) {
        add(editor->toPlainText().isEmpty() ? editor->placeholderText() : editor->toPlainText());
        return false;
    } else if (auto* picker = qobject_cast<const QComboBox*>(&w)) {
        for (int i = 0; i < picker->count(); ++i) add(picker->itemText(i));
        return false;
    } else if (qobject_cast<const QHeaderView*>(&w)) {
        return false;  // listed with its table
    } else if (auto* list = qobject_cast<const QAbstractItemView*>(&w)) {
        const QAbstractItemModel* model = list->model();
        if (!model) return true;
        const QModelIndex root = list->rootIndex();
        auto* table = qobject_cast<const QTableView*>(list);
        if (table && !table->horizontalHeader()->isHidden())
            for (int col = 0; col < model->columnCount(root); ++col)
                add(model->headerData(col, Qt::Horizontal).toString());
        // A cell covered by an open editor shows the editor, listed with the view's children.
        for (int row = 0; row < model->rowCount(root); ++row)
            for (int col = 0; col < model->columnCount(root); ++col)
                if (const QModelIndex cell = model->index(row, col, root); !list->isPersistentEditorOpen(cell))
                    add(cell.data(Qt::DisplayRole).toString());
    }
    return true;
}

void collectTexts(const QWidget& w, const QWidget& root, TextTable& table) {
    if (&w != &root && (w.isWindow() || !w.isVisibleTo(&root))) return;
    QStringList texts;
    const bool descend = collectOwnTexts(w, texts);
    for (const QString& text : texts) table.emplace_back(ownerOf(w, root), text);
    if (!descend) return;
    for (const QObject* child : w.children())
        if (child->isWidgetType()) collectTexts(*static_cast<const QWidget*>(child), root, table);
}

std::string printed(const TextTable& table) {
    QString out;
    for (const auto& [owner, text] : table)
        out += QStringLiteral("    {\"%1\", \"%2\"},\n").arg(owner, QString(text).replace(QLatin1Char('\n'), "\\n"));
    return out.toStdString();
}

}  // namespace

TextTable shownTexts(const QWidget& root) {
    TextTable table;
    collectTexts(root, root, table);
    return table;
}

TextTable joined(std::initializer_list<TextTable> parts) {
    TextTable all;
    for (const TextTable& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

void expectTexts(const QWidget& root, const TextTable& expected) {
    const TextTable shown = shownTexts(root);
    if (shown == expected) return;
    std::size_t first = 0;
    while (first < shown.size() && first < expected.size() && shown[first] == expected[first]) ++first;
    ADD_FAILURE() << "texts differ from entry " << first << "\nshown:\n"
                  << printed(shown) << "expected:\n"
                  << printed(expected);
}

void expectMatchesReference(QWidget& widget, const QString& name, qint64 allowedPixels) {
    const QPalette before = widget.palette();
    expectMatchesReference(
        name, [&](Theme theme) { return render(widget, theme); }, allowedPixels);
    widget.setPalette(before);
}

}  // namespace velto::ui::testing
