// The settings window's two freezes, on the main thread: its first opening
// with long lists (2,000 dictionary terms, 500 snippets, 50 modes, 200
// per-app rules) against the same with 2 terms, and one keystroke in the
// dictionary with 2,000 terms and with 2, the save to a real settings file
// included. The store is the app model's, wired as the app wires it (the
// real dictation controller and its clean-up warm-up, which runs once the
// edits pause; its cost is printed too). Rounds of the two sizes are
// interleaved; each figure is the median. Prints a small Markdown document
// (also written to the file named first, if any). Offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
#include "settings/list_table_model.h"
#include "settings/settings_view.h"
#include "settings_fakes.h"
#include "shell/app_model.h"
#include "velto/adapters/llm_engine.h"
#include "velto/design/line_field.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "velto/engine/log_sink.h"

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::bench;

namespace {

// No model is ever loaded: the clean-up engine holds the warmed prompt only.
class IdleManager final : public ModelManagerApi {
public:
    engine::ModelProgress sttProgress() const override { return {}; }
    engine::ModelProgress llmProgress() const override { return {}; }
    std::optional<engine::ModelProgress> llmSwitch() const override { return std::nullopt; }
    bool allModelsReady() const override { return false; }
    void loadStt() override {}
    void loadLlm() override {}
    void switchLlm(const QString&) override {}
    void cancelAll() override {}
    void setExpectedBytes(std::int64_t, std::int64_t) override {}
};

class NoOnboarding final : public OnboardingPresenterApi {
public:
    void show(AppModel&, std::function<void()>) override {}
};

class NoPanel final : public HUDPanel {
public:
    std::optional<QSizeF> fittingSize() const override { return std::nullopt; }
    void setContentSize(QSize) override {}
    std::optional<QRect> screenArea() const override { return std::nullopt; }
    void moveTo(QPoint) override {}
    void orderFront() override {}
    void orderOut() override {}
};

AppServices benchServices(DefaultsDomain& defaults) {
    AppServices s;
    s.defaults = &defaults;
    s.scheduler = &engine::Scheduler::main();
    s.physicalMemory = [] { return 16ull << 30; };
    s.makeUpdater = [](engine::Scheduler& scheduler) {
        return std::make_unique<Updater>(std::make_unique<NoFeed>(), scheduler);
    };
    s.makeModelManager = [](const QString&) { return std::make_unique<IdleManager>(); };
    s.makeController = [](ModelManagerApi&, std::function<bool()> llmIsReady) {
        return makeDictationController(nullptr, std::make_shared<engine::HotSwapLlmEngine>(), std::move(llmIsReady),
                                       {});
    };
    s.makeOnboarding = [] { return std::make_unique<NoOnboarding>(); };
    s.makeHudPanel = [](HUDModel&) { return std::make_unique<NoPanel>(); };
    return s;
}

class QuietLog final : public engine::LogSink {
public:
    void write(Level, std::string_view, std::string_view) override {}
};

// Milliseconds of processor time the calling thread has used.
double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void fill(SettingsStore& store, int terms) {
    std::vector<DictionaryTerm> dictionary;
    for (int i = 0; i < terms; ++i)
        dictionary.push_back(
            {QUuid::createUuid(), QStringLiteral("Term %1").arg(i), QStringLiteral("term %1, tirm").arg(i)});
    std::vector<SnippetItem> snippets;
    for (int i = 0; i < 500; ++i)
        snippets.push_back(
            {QUuid::createUuid(), QStringLiteral("snippet %1").arg(i), QStringLiteral("Line one\nline two")});
    std::vector<CustomModeItem> modes;
    for (int i = 0; i < 50; ++i)
        modes.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("Mode %1").arg(i),
                         QStringLiteral("Write it as notes.")});
    std::vector<AppModeItem> apps;
    for (int i = 0; i < 200; ++i)
        apps.push_back({QUuid::createUuid(), QStringLiteral("org.example.App%1").arg(i),
                        i % 2 ? QStringLiteral("formal") : modes[std::size_t(i % 50)].id});
    store.setDictionary(dictionary);
    store.setSnippets(snippets);
    store.setCustomModes(modes);
    store.setAppModes(apps);
}

struct Window {
    TranscriptHistoryStore history{HistoryRetention::days30};
    engine::ManualScheduler scheduler;
    Updater updater{std::make_unique<NoFeed>(), scheduler};
    NoModels models;
};

// Milliseconds from making the window to its first frame.
double openOnce(SettingsStore& store, std::unique_ptr<SettingsView>* keep = nullptr) {
    static Window parts;
    QElapsedTimer timer;
    timer.start();
    auto view = std::make_unique<SettingsView>(store, parts.history, parts.updater, parts.models, parts.scheduler);
    view->show();
    QCoreApplication::processEvents();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (keep) *keep = std::move(view);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QCoreApplication::setOrganizationName(QStringLiteral("velto-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("settings"));
    QuietLog log;
    const auto domain = DefaultsDomain::native(log);
    AppModel model(benchServices(*domain));
    SettingsStore& store = model.settingsStore();

    const int rounds = 7;
    std::vector<double> small, large;
    for (int round = 0; round < rounds; ++round) {
        fill(store, 2);
        small.push_back(openOnce(store));
        fill(store, 2000);
        large.push_back(openOnce(store));
    }

    // Keystrokes in the first "Write it" cell of the dictionary, with 2 terms and with 2,000 in turn.
    std::unique_ptr<SettingsView> view;
    openOnce(store, &view);
    view->select(SettingsView::Pane::dictionary);
    QCoreApplication::processEvents();
    auto* table = view->findChild<ListTable*>(QStringLiteral("dictionaryTable"));
    const auto type = [&](int letters, std::vector<double>& keys, std::vector<double>& cpu) {
        auto* cell = table ? qobject_cast<design::LineField*>(table->editorAt(0, 1)) : nullptr;
        if (!cell) return false;
        cell->setFocus();
        cell->setCursorPosition(int(cell->text().size()));
        const qsizetype before = store.dictionary().front().term.size();
        for (int i = 0; i < letters; ++i) {
            const QString letter(QChar(u'a' + i % 26));
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = threadCpuMs();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, letter);
            QCoreApplication::sendEvent(cell, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, letter);
            QCoreApplication::sendEvent(cell, &release);
            QCoreApplication::processEvents();
            keys.push_back(double(timer.nsecsElapsed()) / 1e6);
            cpu.push_back(threadCpuMs() - cpuStart);
        }
        return store.dictionary().front().term.size() == before + letters;
    };
    std::vector<double> keys2, keys2000, cpu2, cpu2000;
    qint64 fileBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        fill(store, 2);
        QCoreApplication::processEvents();
        const bool typed2 = type(10, keys2, cpu2);
        fill(store, 2000);
        QCoreApplication::processEvents();
        fileBytes = QFile(QSettings().fileName()).size();
        if (!typed2 || !type(10, keys2000, cpu2000)) {
            std::fprintf(stderr, "the keystrokes did not reach the store\n");
            return 1;
        }
    }
    // What runs once the edits pause.
    std::vector<double> warms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        model.controller().warmCleanup();
        warms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    const double open2 = median(small), open2000 = median(large), key2 = median(keys2), key2000 = median(keys2000),
                 warm = median(warms);
    const double keyCpu2 = median(cpu2), keyCpu2000 = median(cpu2000);
    const QByteArray doc =
        QStringLiteral(
            "# Settings window on the main thread\n\n"
            "Median of %1 interleaved rounds (opening, warm-up) and of %2 keystrokes per size; platform %3; "
            "settings file of %4 KB with 2,000 terms in %5; the app model wired as the app wires it.\n\n"
            "| measure | ms | goal |\n|---|---|---|\n"
            "| first opening, 2 terms + 500 snippets, 50 modes, 200 app rules | %6 | |\n"
            "| first opening, 2,000 terms + the same | %7 | ≤ 300 |\n"
            "| ratio 2,000 terms / 2 terms | %8 | ≤ 2 |\n"
            "| one keystroke in the 2-term dictionary, save included | %9 | |\n"
            "| one keystroke in the 2,000-term dictionary, save included | %10 | ≤ 16 |\n"
            "| the same, processor time of the main thread (2 terms / 2,000 terms) | %13 / %14 | ≤ 16 |\n"
            "| clean-up warm-up once the edits pause (%11 ms), 2,000 terms | %12 | |\n\n"
            "A keystroke's time less its processor time is the main thread waiting for the disk: "
            "each save is on the disk when it returns (one sync of the file, one of its folder).\n")
            .arg(rounds)
            .arg(keys2000.size())
            .arg(QGuiApplication::platformName())
            .arg(fileBytes / 1000)
            .arg(folder.path())
            .arg(open2, 0, 'f', 1)
            .arg(open2000, 0, 'f', 1)
            .arg(open2000 / open2, 0, 'f', 2)
            .arg(key2, 0, 'f', 2)
            .arg(key2000, 0, 'f', 2)
            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(AppModel::warmCleanupPause).count())
            .arg(warm, 0, 'f', 2)
            .arg(keyCpu2, 0, 'f', 2)
            .arg(keyCpu2000, 0, 'f', 2)
            .toUtf8();
    publish(doc, argc, argv);
    return 0;
}
