// The history window with a full history (5000 entries, saved to a real
// file): opening it, one search keystroke (filter and relayout), a
// dictation arriving while a search is shown, scrolling one screen and
// deleting an entry, each painted; and opening it with two 10 MB
// transcripts among the entries. Goals: open under 150 ms, a keystroke and
// a delete (main thread) under 16 ms, a screen of scrolling within one
// frame at 60 frames a second (16.7 ms).
#include "../no_defaults.h"
#include "history/history_list_view.h"
#include "history/history_window_view.h"
#include "velto/design/typography.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

using namespace velto;
using namespace velto::ui;

using velto::ui::bench::NoDefaults;

struct Fixture {
    engine::ManualScheduler scheduler;
    NoDefaults defaults;
    SettingsStore settings{defaults, 16ull << 30};
    QTemporaryDir folder;
    TranscriptHistoryStore history{HistoryRetention::days90, scheduler.clock(), folder.path()};

    explicit Fixture(qsizetype hugeTextSize = 0) {
        const double now =
            referenceSeconds(QDateTime::fromMSecsSinceEpoch(engine::toMSecsSinceEpoch(scheduler.clock().wallNow())));
        static const char* words[] = {"meeting", "Kubernetes", "Straße", "report", "deploy", "Friday",
                                      "numbers", "finance",    "draft",  "review", "ticket", "release"};
        std::vector<TranscriptEntry> entries;
        for (int i = 0; i < TranscriptHistoryStore::kCap; ++i) {
            QString text;
            for (int w = 0; w < 12 + i % 30; ++w) text += QLatin1String(words[(i * 7 + w * 3) % 12]) + u' ';
            text += QString::number(i);
            entries.push_back({QUuid::createUuid(), now - i * 60.0, text.toLower() + QStringLiteral(" uh"), text,
                               QStringLiteral("org.example.App"), QStringLiteral("App %1").arg(i % 9), 8.5,
                               i % 5 != 0});
        }
        // Two transcripts of hugeTextSize characters near the top.
        if (hugeTextSize > 0)
            for (const std::size_t i : {1, 3}) entries[i].cleaned = entries[i].raw = QString(hugeTextSize, u'a');
        history.setEntries(std::move(entries));
        history.save();
    }
    std::unique_ptr<HistoryWindowView> open() {
        auto window = std::make_unique<HistoryWindowView>(history, settings, scheduler,
                                                          [](const QString&, const QString&) { return QStringList(); });
        window->show();
        paint(*window);
        return window;
    }
    static void paint(QWidget& widget) {
        static QImage image(HistoryWindowView::defaultSize, QImage::Format_ARGB32_Premultiplied);
        widget.render(&image);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

constexpr qsizetype tenMegabytes = 10 << 20;

void BM_OpenWindow(benchmark::State& state) {
    for (auto _ : state) {
        auto window = fixture().open();
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond);

// The first keystroke after opening: the window folded the texts as it opened.
void BM_FirstKeystroke(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto window = fixture().open();
        state.ResumeTiming();
        window->setSearchText(QStringLiteral("k"));
        Fixture::paint(*window);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstKeystroke)->Unit(benchmark::kMillisecond);

void BM_Keystroke(benchmark::State& state) {
    auto window = fixture().open();
    window->setSearchText(QStringLiteral("kubernete"));
    bool longer = true;
    for (auto _ : state) {
        window->setSearchText(longer ? QStringLiteral("kubernetes") : QStringLiteral("kubernete"));
        Fixture::paint(*window);
        longer = !longer;
    }
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

// A new entry while the window is open: only its texts are folded.
void BM_EntryAdded(benchmark::State& state) {
    Fixture& f = fixture();
    auto window = f.open();
    window->setSearchText(QStringLiteral("kubernetes"));
    const double now =
        referenceSeconds(QDateTime::fromMSecsSinceEpoch(engine::toMSecsSinceEpoch(f.scheduler.clock().wallNow())));
    for (auto _ : state) {
        f.history.append({QUuid::createUuid(), now, QStringLiteral("um we deploy on kubernetes uh"),
                          QStringLiteral("We deploy on Kubernetes."), QStringLiteral("org.example.App"),
                          QStringLiteral("App"), 4.0, true},
                         HistoryRetention::days90);
        Fixture::paint(*window);
    }
}
BENCHMARK(BM_EntryAdded)->Unit(benchmark::kMillisecond);

void BM_ScrollOneScreen(benchmark::State& state) {
    auto window = fixture().open();
    QScrollBar* bar = window->list()->verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        Fixture::paint(*window);
    }
}
BENCHMARK(BM_ScrollOneScreen)->Unit(benchmark::kMillisecond);

// Deleting the top entry: the list and the store change, the file is saved.
void BM_Delete(benchmark::State& state) {
    Fixture& f = fixture();
    auto window = f.open();
    const std::vector<TranscriptEntry> full = f.history.entries();
    for (auto _ : state) {
        window->deleteEntry(f.history.entries().front().id);
        Fixture::paint(*window);
        state.PauseTiming();
        f.history.setEntries(full);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Delete)->Unit(benchmark::kMillisecond);

void BM_OpenWithTwoHugeTranscripts(benchmark::State& state) {
    static Fixture f(tenMegabytes);
    for (auto _ : state) {
        auto window = f.open();
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWithTwoHugeTranscripts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    design::registerBundledFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
