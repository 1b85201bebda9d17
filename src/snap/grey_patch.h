// A window of a scan's grey levels, the input of ink snapping, and the
// window to read for a snap.
//
// Scan positions: pixel (col, row) covers u in [col, col+1) and v in
// [row, row+1), (0, 0) at the image's top-left corner, so a pixel's centre is
// at (col + 0.5, row + 0.5).
#pragma once

#include <cstdint>
#include <vector>

namespace mirudan::snap {

struct ScanPoint {
  double u = 0;
  double v = 0;
};

// Grey levels (0 black .. 255 white) of columns [col0, col0 + width) and rows
// [row0, row0 + height) of the scan, row by row.
struct GreyPatch {
  std::int64_t col0 = 0;
  std::int64_t row0 = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> grey;
};

// The window of pixels a snap around `raw` with `radius` (scan pixels) reads:
// the radius and a margin for the filters and the fits on either side,
// clipped to an image of imageWidth x imageHeight pixels. Empty (width or
// height 0) when nothing of it lies on the image.
struct PatchWindow {
  std::int64_t col0 = 0;
  std::int64_t row0 = 0;
  int width = 0;
  int height = 0;
};
PatchWindow patchWindow(ScanPoint raw, double radius, std::int64_t imageWidth, std::int64_t imageHeight);

}  // namespace mirudan::snap
