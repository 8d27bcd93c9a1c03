// Long stored texts against ordinary ones, on the main thread: the settings
// window opening and each of its panes shown with a megabyte in a mode name,
// a per-app rule, a dictionary term (both cells) and a snippet (trigger and
// expansion); the history window opening and scrolling past an entry whose
// app name is a megabyte; a click selecting a snippet whose expansion is a
// megabyte of words or of one unbroken word, until its expansion shows. Goal: each within twice the ordinary case. Rounds
// of the two cases are interleaved; each figure is the median. Prints a
// small Markdown document (also written to the file named first, if any).
// Offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "history/history_list_view.h"
#include "history/history_window_view.h"
#include "settings/list_table_model.h"
#include "settings/settings_view.h"
#include "settings_fakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::bench;

namespace {

// A megabyte of words, or one ordinary word.
QString text(bool huge, const QString& word) {
    if (!huge) return word;
    QString out;
    while (out.size() < (1 << 20)) out += word + u' ';
    return out;
}

struct Parts {
    engine::ManualScheduler scheduler;
    NoDefaults defaults;
    SettingsStore settings{defaults, 16ull << 30};
    QTemporaryDir folder;
    TranscriptHistoryStore history{HistoryRetention::days90, scheduler.clock(), folder.path()};
    Updater updater{std::make_unique<NoFeed>(), scheduler};
    NoModels models;

    void fill(bool huge) {
        const QString mode = QStringLiteral("A0000000-0000-0000-0000-000000000001");
        settings.setCustomModes({{mode, text(huge, QStringLiteral("Notes")), QStringLiteral("Write it as notes.")}});
        settings.setAppModes({{QUuid::createUuid(), text(huge, QStringLiteral("org.example.App")), mode}});
        settings.setDictionary({{QUuid::createUuid(), text(huge, QStringLiteral("Kubernetes")),
                                 text(huge, QStringLiteral("koober netties"))}});
        settings.setSnippets(
            {{QUuid::createUuid(), text(huge, QStringLiteral("my address")), text(huge, QStringLiteral("Street"))}});
        std::vector<TranscriptEntry> entries;
        const double now =
            referenceSeconds(QDateTime::fromMSecsSinceEpoch(engine::toMSecsSinceEpoch(scheduler.clock().wallNow())));
        for (int i = 0; i < 200; ++i)
            entries.push_back({QUuid::createUuid(), now - i * 60.0, QStringLiteral("um we deploy on friday"),
                               QStringLiteral("We deploy on Friday."), QStringLiteral("org.example.App"),
                               i == 2 ? text(huge, QStringLiteral("Editor")) : QStringLiteral("Editor"), 4.0, true});
        history.setEntries(std::move(entries));
    }
};

// A megabyte without a single break.
QString unbroken(bool huge) { return huge ? QString(1 << 20, QLatin1Char('k')) : QStringLiteral("Street"); }

struct Figures {
    std::vector<double> settingsOpen, history, historyScroll, snippetWords, snippetUnbroken;
    std::vector<std::vector<double>> panes = std::vector<std::vector<double>>(SettingsView::panes.size());
};

void round(Parts& parts, Figures& figures) {
    std::unique_ptr<SettingsView> view;
    figures.settingsOpen.push_back(msOf([&] {
        view =
            std::make_unique<SettingsView>(parts.settings, parts.history, parts.updater, parts.models, parts.scheduler);
        view->show();
        QCoreApplication::processEvents();
    }));
    for (std::size_t i = 0; i < SettingsView::panes.size(); ++i)
        figures.panes[i].push_back(msOf([&] {
            view->select(SettingsView::panes[i]);
            QCoreApplication::processEvents();
        }));
    view.reset();

    // The snippet pane shown, then a mouse click on the snippet's row.
    const auto selectSnippet = [&](const QString& expansion) {
        auto snippets = parts.settings.snippets();
        snippets[0].expansion = expansion;
        parts.settings.setSnippets(snippets);
        SettingsView pane(parts.settings, parts.history, parts.updater, parts.models, parts.scheduler);
        pane.select(SettingsView::Pane::snippets);
        pane.show();
        QCoreApplication::processEvents();
        auto* table = pane.findChild<ListTable*>(QStringLiteral("snippetsTable"));
        const QPoint at = table->visualRect(table->model()->index(0, 1)).center();
        return msOf([&] {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
            QCoreApplication::processEvents();
        });
    };
    const bool huge = parts.settings.snippets()[0].expansion.size() > 1000;
    figures.snippetWords.push_back(selectSnippet(text(huge, QStringLiteral("Street"))));
    figures.snippetUnbroken.push_back(selectSnippet(unbroken(huge)));

    std::unique_ptr<HistoryWindowView> window;
    figures.history.push_back(msOf([&] {
        window = std::make_unique<HistoryWindowView>(parts.history, parts.settings, parts.scheduler,
                                                     [](const QString&, const QString&) { return QStringList(); });
        window->show();
        QCoreApplication::processEvents();
    }));
    QScrollBar* bar = window->list()->verticalScrollBar();
    figures.historyScroll.push_back(msOf([&] {
        for (int step = 0; step < 10; ++step) {
            bar->setValue(bar->value() + bar->pageStep() / 2);
            QCoreApplication::processEvents();
        }
    }));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Parts parts;
    const int rounds = benchRounds(5);
    Figures ordinary, huge;
    for (int r = 0; r < rounds; ++r) {
        parts.fill(false);
        round(parts, ordinary);
        parts.fill(true);
        round(parts, huge);
    }

    QString rows;
    const auto row = [&](const QString& what, const std::vector<double>& a, const std::vector<double>& b) {
        const double x = median(a), y = median(b);
        rows += QStringLiteral("| %1 | %2 | %3 | %4 |\n")
                    .arg(what)
                    .arg(x, 0, 'f', 1)
                    .arg(y, 0, 'f', 1)
                    .arg(y / std::max(x, 0.001), 0, 'f', 2);
    };
    row(QStringLiteral("settings window, first frame"), ordinary.settingsOpen, huge.settingsOpen);
    for (std::size_t i = 0; i < SettingsView::panes.size(); ++i)
        row(SettingsView::title(SettingsView::panes[i]) + QStringLiteral(" pane shown"), ordinary.panes[i],
            huge.panes[i]);
    row(QStringLiteral("snippet selected, expansion of words"), ordinary.snippetWords, huge.snippetWords);
    row(QStringLiteral("snippet selected, expansion of one unbroken word"), ordinary.snippetUnbroken,
        huge.snippetUnbroken);
    row(QStringLiteral("history window, first frame"), ordinary.history, huge.history);
    row(QStringLiteral("history, ten half screens of scrolling"), ordinary.historyScroll, huge.historyScroll);
    const QByteArray doc = (QStringLiteral("# Long stored texts on the main thread\n\n"
                                           "Median of %1 interleaved rounds; platform %2. Goal: ratio ≤ 2.\n\n"
                                           "| measure | ordinary ms | 1 MB texts ms | ratio |\n|---|---|---|---|\n")
                                .arg(rounds)
                                .arg(QGuiApplication::platformName()) +
                            rows)
                               .toUtf8();
    publish(doc, argc, argv);
    return 0;
}
