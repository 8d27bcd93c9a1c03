// A live theme switch the way a desktop makes it: the platform theme
// (qt6ct, QT_QPA_PLATFORMTHEME=qt6ct) rereads its configuration file and
// gives the application another palette, with a window manager running.
// The settings window's cell editors (the one being typed in and the
// others) and the history window's search field must keep showing the
// surface under them, light to dark and back.
#include "fakes.h"
#include "history/history_window_view.h"
#include "settings/dictionary_pane.h"
#include "settings/settings_view.h"
#include "tint_probe.h"
#include "velto/design/line_field.h"
#include "window_manager.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <cstdio>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;

namespace {

// qt6ct's own dark scheme, whose Window is #222020 and Base #3D3D3D.
constexpr QRgb darkerWindow = 0xFF222020;

QTemporaryDir& configHome() {
    static QTemporaryDir dir;
    return dir;
}

// Replaced whole, as its settings program saves it: qt6ct watches the folder.
void writeQt6ctConfig(bool dark) {
    const QString folder = configHome().path() + QStringLiteral("/qt6ct");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/qt6ct.conf.new"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("[Appearance]\ncustom_palette=") + (dark ? "true" : "false") +
               "\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\nstyle=Fusion\nstandard_dialogs=default\n");
    file.close();
    ASSERT_EQ(std::rename(QFile::encodeName(file.fileName()).constData(),
                          QFile::encodeName(folder + QStringLiteral("/qt6ct.conf")).constData()),
              0);
}

struct PlatformThemeSwitch : ::testing::Test {
    MemoryDefaults defaults;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<TranscriptHistoryStore> history;
    engine::ManualScheduler scheduler;
    std::unique_ptr<Updater> updater;
    Log log;
    std::unique_ptr<FakeModelsSource> models;
    WindowManager windowManager;

    void SetUp() override {
        ASSERT_EQ(qgetenv("QT_QPA_PLATFORMTHEME"), "qt6ct") << "the test drives qt6ct, which the command names";
        ASSERT_TRUE(configHome().isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome().path()));
        writeQt6ctConfig(false);
        app();  // no test mode: qt6ct finds its file where the desktop keeps it
        ASSERT_EQ(windowManager.start(), "") << "the window manager";
        settings = std::make_unique<SettingsStore>(defaults, 16ull << 30);
        history = std::make_unique<TranscriptHistoryStore>(HistoryRetention::days30, scheduler.clock(),
                                                           configHome().path() + QStringLiteral("/data"));
        updater = std::make_unique<Updater>(std::make_unique<FakeFramework>(), scheduler);
        models = std::make_unique<FakeModelsSource>(log);
    }

    // Waits for qt6ct to have reread its file (it looks every few seconds).
    static bool switchTo(bool dark) {
        writeQt6ctConfig(dark);
        return waitUntil(
            [dark] { return (QApplication::palette().color(QPalette::Window).rgba() == darkerWindow) == dark; },
            15'000);
    }
};

// A pixel right of the text, inside `field`, in `shot` of `window`.
QColor pastTheText(const QImage& shot, const QWidget& window, const QWidget& field) {
    const QPoint at = field.mapTo(&window, QPoint(field.width() - 4, field.height() / 2)) * shot.devicePixelRatio();
    return shot.pixelColor(at);
}

TEST_F(PlatformThemeSwitch, EditorsAndTheSearchFieldKeepTheSurface) {
    settings->setDictionary(
        {{QUuid::createUuid(), "Kubernetes", "koober netties"}, {QUuid::createUuid(), "Postgres", "post gres"}});
    settings->setSnippets({{QUuid::createUuid(), "my address", "Street"}});
    SettingsView view(*settings, *history, *updater, *models, scheduler);
    view.select(SettingsView::Pane::dictionary);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* table = view.findChild<ListTable*>(QStringLiteral("dictionaryTable"));
    ASSERT_NE(table, nullptr);
    auto cell = [&](int row, int column) { return qobject_cast<design::LineField*>(table->editorAt(row, column)); };
    QTest::mouseClick(cell(0, DictionaryPane::writeIt), Qt::LeftButton);

    HistoryWindowView historyWindow(*history, *settings, scheduler,
                                    [](const QString&, const QString&) { return QStringList(); });
    historyWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&historyWindow));
    auto* search = historyWindow.findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    QTest::mouseClick(search, Qt::LeftButton);
    QTest::keyClicks(search, "fri");

    for (const bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "to dark" : "to light");
        ASSERT_TRUE(switchTo(dark)) << "qt6ct did not apply its new palette (scripts/deps.d/settings-test.txt)";
        QCoreApplication::processEvents();
        const QColor surface = design::Palette::surface.resolve(&view);
        ASSERT_EQ(surface, design::Palette::surface.value(dark)) << "the palette's theme is read as the other";
        const QImage shot = view.grab().toImage();
        for (int row : {0, 1})
            for (int column : {DictionaryPane::heardAs, DictionaryPane::writeIt})
                EXPECT_TRUE(sameColour(pastTheText(shot, view, *cell(row, column)), surface))
                    << "row " << row << ", column " << column << ": "
                    << pastTheText(shot, view, *cell(row, column)).name().toStdString();

        // The search field shows its box's wash, as the box's edge beside it does.
        const QImage history = historyWindow.grab().toImage();
        const QWidget& box = *search->parentWidget();
        const QPoint edge = box.mapTo(&historyWindow, QPoint(3, box.height() / 2)) * history.devicePixelRatio();
        EXPECT_TRUE(sameColour(pastTheText(history, historyWindow, *search), history.pixelColor(edge)))
            << pastTheText(history, historyWindow, *search).name().toStdString() << " inside "
            << history.pixelColor(edge).name().toStdString();
    }
    switchTo(false);
}

}  // namespace
