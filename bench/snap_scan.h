// The scans of the snapping benchmarks: a drawing rendered as a scanner gives
// it, and the window of it a snap reads.
#pragma once

#include <algorithm>
#include <cstdint>

#include "render/line_work.h"
#include "snap/grey_patch.h"

namespace mirudan::snapbench {

// How a benchmark scan is made: resolution, pen, blur, file format, noise.
struct ScanKind {
  int dpi = 600;
  double inkMm = 0.35;  // the pen's width
  double blur = 1.0;    // Gaussian sigma, pixels
  linework::Codec codec = linework::Codec::Png;
  unsigned seed = 1;    // of the grey noise (sigma 10)
};

// `drawing` on a width x height sheet in a round pen, blurred, with grey
// noise, through the codec and back.
inline cv::Mat renderedScan(const linework::Drawing& drawing, int width, int height, const ScanKind& scan) {
  linework::Ink ink;
  ink.width = scan.inkMm / 25.4 * scan.dpi;
  ink.blur = scan.blur;
  ink.noise = 10;
  ink.seed = scan.seed;
  return linework::throughCodec(linework::render(drawing, width, height, ink), scan.codec);
}

// The grey levels of `image` a snap around `raw` with `radius` (scan pixels)
// reads, copied as the sheet window's image gives them.
inline snap::GreyPatch patchAt(const cv::Mat& image, snap::ScanPoint raw, double radius) {
  const snap::PatchWindow w = snap::patchWindow(raw, radius, image.cols, image.rows);
  snap::GreyPatch patch{w.col0, w.row0, w.width, w.height, {}};
  patch.grey.resize(static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height));
  for (int r = 0; r < w.height; ++r) {
    const std::uint8_t* row = image.ptr<std::uint8_t>(static_cast<int>(w.row0) + r) + w.col0;
    std::copy(row, row + w.width, patch.grey.begin() + static_cast<long>(r) * w.width);
  }
  return patch;
}

}  // namespace mirudan::snapbench
