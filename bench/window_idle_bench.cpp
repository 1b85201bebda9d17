// The window display's costs: the CPU a waiting window takes (run under a
// graphical session, e.g. `xvfb-run build/bench/window_idle_bench`), the
// cost of one full redraw of the screen, and the font's start-up read.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>

#include "devices/screen/font.h"
#include "platform/system/key_trap.h"
#include "devices/screen/screen_renderer.h"
#ifdef MIRUDAN_HAVE_WINDOW
#include "devices/window/window_display.h"
#endif
#include "texts.h"

namespace {

using namespace mirudan::platform;

void fill(ScreenModel& model) {
  model.locate(1, 16);
  model.print(mirudan::texts().title);
  model.newLine();
  for (int r = 3; r <= 8; ++r) {
    model.locate(r, 1);
    model.print(mirudan::texts().help_line[r % 4]);
    model.newLine();
  }
  model.box(170, 40, 630, 360, 7);
  for (int i = 0; i < 100; ++i) model.line(170 + i * 4, 40, 630 - i * 4, 360, static_cast<std::uint8_t>(i & 7));
}

#ifdef MIRUDAN_HAVE_WINDOW
double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec * 1000.0 + u.ru_utime.tv_usec / 1000.0 + u.ru_stime.tv_sec * 1000.0 +
         u.ru_stime.tv_usec / 1000.0;
}

// Five seconds of waiting with the window open and nothing happening; the
// counters are the CPU milliseconds used per second and the wake-ups per
// second the display asked for (a wait that ends before the five seconds are
// over). The wait that ends at the deadline is this loop's own, and the one
// round of serving that follows it is spread over the five seconds.
constexpr int kIdleMs = 5000;

void BM_WindowIdleSecond(benchmark::State& state) {
  if (!std::getenv("DISPLAY") || !windowAvailable()) {
    state.SkipWithError("no graphical session");
    return;
  }
  KeyTrap trap;
  Reactor reactor{trap};
  Keyboard keyboard{trap};
  ScreenModel model;
  fill(model);
  VirtualTablet tablet(reactor);
  auto port = tablet.openPort();
  auto display = makeWindowDisplay(keyboard, 2, &tablet, "mirudan window test");
  reactor.add(display.get());
  reactor.add(&tablet);
  reactor.setBeforeBlock([&] { display->present(model); });
  for (int i = 0; i < 20; ++i) reactor.waitOnce(-1, 0, 20);  // mapped and drawn
  double cpu = 0;
  std::int64_t wakes = 0;
  for (auto _ : state) {
    double before = cpuMs();
    std::int64_t end = monotonicMs() + kIdleMs;
    while (monotonicMs() < end) {
      reactor.waitOnce(-1, 0, static_cast<int>(end - monotonicMs()));
      if (monotonicMs() < end) ++wakes;
    }
    cpu += cpuMs() - before;
  }
  const double seconds = static_cast<double>(state.iterations()) * kIdleMs / 1000.0;
  state.counters["cpu_ms_per_s"] = benchmark::Counter(cpu / seconds);
  state.counters["wakeups_per_s"] = benchmark::Counter(static_cast<double>(wakes) / seconds);
  reactor.remove(display.get());
  display->restore();
}
BENCHMARK(BM_WindowIdleSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif  // MIRUDAN_HAVE_WINDOW

// Composing the full screen (text over graphics) and turning it into RGB, as
// a redraw and a snapshot do.
void BM_RenderFullScreen(benchmark::State& state) {
  ScreenModel model;
  fill(model);
  ScreenRenderer renderer(Font::system());
  std::vector<std::uint8_t> rgb(640 * 400 * 3);
  for (auto _ : state) {
    renderer.renderRgb(model, rgb.data());
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_RenderFullScreen)->Unit(benchmark::kMicrosecond);

// Reading the font at start-up (goal: well under 200 ms).
void BM_FontLoad(benchmark::State& state) {
  for (auto _ : state) {
    auto font = Font::load(Font::kJapaneseHex, Font::kUnifontHex);
    benchmark::DoNotOptimize(font.get());
  }
}
BENCHMARK(BM_FontLoad)->Unit(benchmark::kMillisecond);

}  // namespace
