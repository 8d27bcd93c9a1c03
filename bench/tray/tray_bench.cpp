// Cost of the tray glyph animation: one frame is drawn, turned into the
// tray's pixmaps and, on the StatusNotifierItem path, into the ARGB32
// big-endian pixel arrays the host reads for every new icon. At 30 frames a
// second, CPU per second of animation = 30 × the time per frame.
#include "tray/status_item_controller.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtEndian>

#include <cstdlib>

namespace {

using velto::design::MarkState;
using Frame = velto::design::MenuBarGlyph::Frame;

Frame frameAt(int i) { return Frame{MarkState::transcribing(), std::min(i / 5.0, 1.0), 1, (i % 27) * (360.0 / 27)}; }

// Microseconds of CPU per second of animation (30 frames).
void perAnimationSecond(benchmark::State& state) {
    state.counters["us_cpu_per_anim_s"] =
        benchmark::Counter(1 / 30e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// What a StatusNotifierItem host receives for one icon.
std::size_t sniPixmaps(const QIcon& icon) {
    std::size_t bytes = 0;
    for (const QSize& size : icon.availableSizes()) {
        QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        auto* p = reinterpret_cast<quint32*>(image.bits());
        for (qsizetype n = 0, count = image.sizeInBytes() / 4; n < count; ++n) p[n] = qToBigEndian(p[n]);
        bytes += std::size_t(image.sizeInBytes());
    }
    return bytes;
}

void BM_GlyphIcon(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(velto::ui::trayGlyphIcon(frameAt(i++), Qt::black));
    perAnimationSecond(state);
}
BENCHMARK(BM_GlyphIcon);

void BM_GlyphIconForStatusNotifierHost(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sniPixmaps(velto::ui::trayGlyphIcon(frameAt(i++), Qt::black)));
    perAnimationSecond(state);
}
BENCHMARK(BM_GlyphIconForStatusNotifierHost);

// The whole tick: the controller's redraw through the real tray wrapper.
void BM_ControllerTick(benchmark::State& state) {
    velto::engine::ManualScheduler scheduler;
    velto::ui::StatusItemController controller({}, std::make_unique<velto::ui::SystemTrayIcon>(), scheduler);
    controller.setGlyph(MarkState::transcribing(), true);
    const auto tick = std::chrono::duration_cast<velto::engine::Duration>(std::chrono::duration<double>(1.0 / 30));
    for (auto _ : state) scheduler.advance(tick);
    perAnimationSecond(state);
}
BENCHMARK(BM_ControllerTick);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
