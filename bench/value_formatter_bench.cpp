// The single-item conversion beside the C library's "%.7G" on the same
// coordinate-like values (real-world millimetres: tablet units times a scale
// divided by 10, layer and colour numbers, the odd large or tiny value).
//
// BM_Coordinates times the formatter on coordinates from -100 000 to
// 100 000, half of them whole numbers, the others with one to four
// decimals: what a drawing's LINE and POINT records hold.
#include <benchmark/benchmark.h>

#include <cmath>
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

const std::vector<float>& coordinates() {
  static const std::vector<float> v = [] {
    std::vector<float> out;
    std::mt19937 rng(7u);
    std::uniform_int_distribution<int> whole(-100000, 100000);
    std::uniform_int_distribution<int> decimals(1, 4);
    std::uniform_int_distribution<int> fraction(0, 9999);
    for (int i = 0; i < 4096; ++i) {
      if (i % 2 == 0) {
        out.push_back(static_cast<float>(whole(rng)));
      } else {
        const int d = decimals(rng);
        const int f = fraction(rng) % static_cast<int>(std::pow(10, d));
        out.push_back(static_cast<float>(whole(rng)) + static_cast<float>(f) / static_cast<float>(std::pow(10, d)));
      }
    }
    return out;
  }();
  return v;
}

void BM_Coordinates(benchmark::State& state) {
  const std::vector<float>& v = coordinates();
  char buf[32];
  for (auto _ : state) {
    for (float x : v) {
      char* end = mirudan::output::ValueFormatter::single(buf, x);
      benchmark::DoNotOptimize(end);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(v.size()));
}
BENCHMARK(BM_Coordinates);

}  // namespace
