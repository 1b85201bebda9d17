// Timing of ink snapping on a 600 dpi scan: one press, and one streamed
// position of a followed curve (a traced stroke at the 50-record rate).
#include <benchmark/benchmark.h>

#include <cmath>

#include "render/line_work.h"
#include "snap/grey_patch.h"
#include "snap/ink_snap.h"
#include "snap_scan.h"

namespace {

namespace snap = mirudan::snap;
using mirudan::linework::Vec;

constexpr double kRadius = 10.0;

// A 600 dpi drawing: a 0.35 mm line crossing a 10 mm circle's arc, blurred, noisy,
// through JPEG.
const cv::Mat& scan() {
  static const cv::Mat image = [] {
    mirudan::linework::Drawing d;
    d.line({20, 40}, {380, 340});
    d.circle({80, 80}, 236);
    return mirudan::snapbench::renderedScan(d, 400, 400, {600, 0.35, 1.0, mirudan::linework::Codec::Jpeg75});
  }();
  return image;
}

snap::GreyPatch patchAt(const cv::Mat& image, snap::ScanPoint raw) {
  return mirudan::snapbench::patchAt(image, raw, kRadius);
}

void BM_PressOnLine(benchmark::State& state) {
  const cv::Mat& image = scan();
  const snap::ScanPoint raw{120 + 3, 125};
  for (auto _ : state) {
    auto s = snap::snapPress(patchAt(image, raw), raw, kRadius);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_PressOnLine)->Unit(benchmark::kMicrosecond);

void BM_PressAtCrossing(benchmark::State& state) {
  const cv::Mat& image = scan();
  // Where the line meets the circle, off by a few pixels.
  double t = 0.5;
  for (double q = 0; q <= 1; q += 1e-4) {
    if (std::hypot(20 + 360 * q - 80, 40 + 300 * q - 80) >= 236) {
      t = q;
      break;
    }
  }
  const snap::ScanPoint raw{20 + 360 * t + 2, 40 + 300 * t - 2};
  for (auto _ : state) {
    auto s = snap::snapPress(patchAt(image, raw), raw, kRadius);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_PressAtCrossing)->Unit(benchmark::kMicrosecond);

void BM_FollowCircle(benchmark::State& state) {
  const cv::Mat& image = scan();
  snap::StrokeFollower follower;
  double angle = 0;
  for (auto _ : state) {
    const double wobble = 3 * std::sin(angle * 20);
    const snap::ScanPoint raw{80 + (236 + wobble) * std::cos(angle), 80 + (236 + wobble) * std::sin(angle)};
    angle += 0.02;
    if (angle > 1.2) angle = 0.3;
    auto s = follower.step(patchAt(image, raw), raw, kRadius);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FollowCircle)->Unit(benchmark::kMicrosecond);

}  // namespace
