/*
 * Holds the sheet as one row-major vector, the pixel at (col, row) lying at row * width + col.
 * Both read methods assert that the window lies inside the sheet and that the output is large
 * enough, then write packed rows; fill() clips its window instead.
 */
#include "support/memory_sheet.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace mirudan::testsupport {

MemorySheet::MemorySheet(std::int64_t width, std::int64_t height, double dpi)
    : width_(width), height_(height), dpi_(dpi), grey_(static_cast<std::size_t>(width * height), 255) {}

void MemorySheet::readGrey(const platform::PixelWindow& window, std::span<std::uint8_t> out) {
  assert(window.x >= 0 && window.y >= 0 && window.x + window.width <= width_ && window.y + window.height <= height_);
  assert(static_cast<std::int64_t>(out.size()) >= window.pixels());
  ++greyReads_;
  for (std::int64_t r = 0; r < window.height; ++r) {
    const auto* from = grey_.data() + (window.y + r) * width_ + window.x;
    std::copy(from, from + window.width, out.begin() + r * window.width);
  }
}

void MemorySheet::readReduced(const platform::PixelWindow& window, int outWidth, int outHeight,
                              std::span<std::uint8_t> out) {
  assert(window.x >= 0 && window.y >= 0 && window.x + window.width <= width_ && window.y + window.height <= height_);
  assert(static_cast<std::int64_t>(out.size()) >= std::int64_t{outWidth} * outHeight);
  ++reducedReads_;
  // The source span [first, last) of output cell i of n over `length` pixels
  // from `origin`: the pixels whose centres fall in the cell, at least one.
  auto span = [](std::int64_t origin, std::int64_t length, int i, int n) {
    // Pixel p has its centre at p + 0.5, so a cell begins at the first p not below i * step - 0.5.
    // With 10 pixels in 4 cells the step is 2.5 and the spans are [0,2), [2,5), [5,7) and [7,10):
    // no gap and no overlap.
    const double step = static_cast<double>(length) / n;
    auto first = static_cast<std::int64_t>(std::ceil(i * step - 0.5));
    auto last = static_cast<std::int64_t>(std::ceil((i + 1) * step - 0.5));
    // When enlarging, a cell may hold no centre, and the mean below would divide by zero. With 2
    // pixels in 4 cells, cell 0 comes out as [0,0) and is widened to [0,1). Holding `first` to
    // length - 1 leaves room for that one pixel.
    first = std::clamp<std::int64_t>(first, 0, length - 1);
    last = std::clamp<std::int64_t>(last, first + 1, length);
    return std::pair{origin + first, origin + last};
  };
  for (int oy = 0; oy < outHeight; ++oy) {
    const auto [r0, r1] = span(window.y, window.height, oy, outHeight);
    for (int ox = 0; ox < outWidth; ++ox) {
      const auto [c0, c1] = span(window.x, window.width, ox, outWidth);
      std::int64_t sum = 0;
      for (std::int64_t r = r0; r < r1; ++r) {
        for (std::int64_t c = c0; c < c1; ++c) sum += grey_[r * width_ + c];
      }
      const std::int64_t count = (r1 - r0) * (c1 - c0);
      // Adding half the count rounds to the nearest level: a sum of 5 over 2 pixels gives 3, not
      // 2.
      out[static_cast<std::size_t>(oy) * outWidth + ox] = static_cast<std::uint8_t>((sum + count / 2) / count);
    }
  }
}

void MemorySheet::fill(const platform::PixelWindow& window, std::uint8_t level) {
  // A window wholly outside the sheet leaves an empty range, so nothing is drawn.
  const std::int64_t c0 = std::max<std::int64_t>(window.x, 0);
  const std::int64_t r0 = std::max<std::int64_t>(window.y, 0);
  const std::int64_t c1 = std::min(window.x + window.width, width_);
  const std::int64_t r1 = std::min(window.y + window.height, height_);
  for (std::int64_t r = r0; r < r1; ++r) {
    for (std::int64_t c = c0; c < c1; ++c) grey_[r * width_ + c] = level;
  }
}

}  // namespace mirudan::testsupport
