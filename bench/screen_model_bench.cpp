// The clipped line: a segment reaching far off the screen costs no more than
// one that lies on it.
#include <benchmark/benchmark.h>

#include "platform/screen/screen_model.h"

namespace {

using mirudan::platform::ScreenModel;

void BM_LineOnScreen(benchmark::State& state) {
  ScreenModel s;
  for (auto _ : state) {
    s.line(170, 40, 630, 360, 4);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LineOnScreen);

void BM_LineFarOffScreen(benchmark::State& state) {
  ScreenModel s;
  for (auto _ : state) {
    s.line(-1000000000, 0, 1000000000, 399, 4);
    s.line(-1000000000000000000, -3, 1000000000000000000, 1000000000000000000, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LineFarOffScreen);

void BM_LineMissingTheScreen(benchmark::State& state) {
  ScreenModel s;
  for (auto _ : state) {
    s.line(-1000000000000000000, -10, 1000000000000000000, -5, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LineMissingTheScreen);

}  // namespace
