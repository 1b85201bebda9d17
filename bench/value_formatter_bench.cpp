// The single-item conversion beside the C library's "%.7G" on the same
// coordinate-like values (real-world millimetres: tablet units times a scale
// divided by 10, layer and colour numbers, the odd large or tiny value).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "output/value_formatter.h"

namespace {

const std::vector<float>& values() {
  static const std::vector<float> v = [] {
    std::vector<float> out;
    std::mt19937 rng(42u);
    std::uniform_int_distribution<int> tablet(-6350, 6350);
    const float scales[] = {1, 50, 100, 250, 500, 1000, 1.5f, 3};
    for (int i = 0; i < 4096; ++i) {
      switch (i % 8) {
        case 6:
          out.push_back(static_cast<float>(i % 3));  // layer and colour numbers
          break;
        case 7:
          out.push_back(static_cast<float>(tablet(rng)) * 123457.0f);  // exponent form
          break;
        default:
          out.push_back(static_cast<float>(tablet(rng)) * scales[i % 8] / 10);
      }
    }
    return out;
  }();
  return v;
}

void BM_ValueFormatter(benchmark::State& state) {
  const std::vector<float>& v = values();
  char buf[mirudan::output::ValueFormatter::kMaxNumber];
  std::size_t i = 0;
  for (auto _ : state) {
    char* end = mirudan::output::ValueFormatter::single(buf, v[i++ & 4095]);
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueFormatter);

void BM_Snprintf7G(benchmark::State& state) {
  const std::vector<float>& v = values();
  char buf[32];
  std::size_t i = 0;
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(v[i++ & 4095]));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snprintf7G);

}  // namespace
