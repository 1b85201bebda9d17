// A sheet at the resolutions the sheet window draws it from: level 0 is the
// scan itself, level k the scan reduced 2^k times (a pixel of level k covers
// 2^k x 2^k pixels of the scan, the last column and row what is left), down
// to a level that fits in a small window. Read in windows of a level's
// pixels, so that a view of any size reads only what it shows.
#pragma once

#include <cstdint>
#include <span>

#include "platform/sheet/sheet_image.h"

namespace mirudan::platform {

class SheetLevels {
 public:
  virtual ~SheetLevels() = default;

  // How many levels (at least 1) and the scan's size at level 0.
  virtual int count() const = 0;
  virtual std::int64_t width() const = 0;
  virtual std::int64_t height() const = 0;

  // The size of level k: the scan's size divided by 2^k, rounded up.
  std::int64_t levelWidth(int level) const { return reduced(width(), level); }
  std::int64_t levelHeight(int level) const { return reduced(height(), level); }
  static std::int64_t reduced(std::int64_t size, int level) {
    return (size + (std::int64_t{1} << level) - 1) >> level;
  }

  // Reads the grey levels of `window` (within level `level`) row by row into
  // `out`, which holds window.pixels() bytes. Throws PlatformFailure when
  // the sheet cannot be read.
  virtual void read(int level, const PixelWindow& window, std::span<std::uint8_t> out) = 0;
};

// The number of levels a sheet of width x height pixels gets: reduced until
// both sides are at most `smallest` pixels.
inline int levelCount(std::int64_t width, std::int64_t height, std::int64_t smallest = 512) {
  int n = 1;
  while ((SheetLevels::reduced(width, n - 1) > smallest || SheetLevels::reduced(height, n - 1) > smallest) && n < 30) {
    ++n;
  }
  return n;
}

}  // namespace mirudan::platform
