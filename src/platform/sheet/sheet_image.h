// The scanned sheet as the station sees it: an image of grey levels with a
// size in pixels and a resolution, read in windows of pixels, and the mapping
// of a position on the scan to the sheet in tablet units.
//
// Scan positions: pixel (col, row) covers u in [col, col+1) and v in
// [row, row+1), (0, 0) at the image's top-left corner. The sheet's origin is
// the scan's lower-left corner: x = u / dpi * 25.4 mm, y = (H - v) / dpi *
// 25.4 mm, H the height in pixels; a tablet unit is 0.1 mm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirudan::platform {

// A window of pixels: columns [x, x + width), rows [y, y + height).
struct PixelWindow {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t pixels() const { return width * height; }
};

class SheetImage {
 public:
  virtual ~SheetImage() = default;

  // The size in pixels and the resolution in dots per inch (> 0).
  virtual std::int64_t width() const = 0;
  virtual std::int64_t height() const = 0;
  virtual double dpi() const = 0;

  // Reads the grey levels (0 black .. 255 white) of `window` at full
  // resolution into `out`, row by row, window.width bytes a row; `out` holds
  // window.pixels() bytes. The window lies within the image. Throws
  // PlatformFailure when the image cannot be read.
  virtual void readGrey(const PixelWindow& window, std::span<std::uint8_t> out) = 0;

  // Reads `window` of the image resampled to outWidth x outHeight pixels
  // (reduced for display, from the image's overviews where it has them; each
  // output pixel a grey level of the area it covers), row by row into `out`,
  // which holds outWidth * outHeight bytes. The window lies within the image.
  // Throws PlatformFailure when the image cannot be read.
  virtual void readReduced(const PixelWindow& window, int outWidth, int outHeight,
                           std::span<std::uint8_t> out) = 0;
};

// The mapping between scan positions (pixels, with fractions) and the sheet
// in tablet units (0.1 mm, with fractions), in double precision.
struct SheetMapping {
  double dpi = 0;
  std::int64_t widthPx = 0;
  std::int64_t heightPx = 0;

  static constexpr double kMmPerInch = 25.4;
  static constexpr double kUnitsPerMm = 10.0;

  static SheetMapping of(const SheetImage& image) { return {image.dpi(), image.width(), image.height()}; }

  double unitsX(double u) const { return u / dpi * kMmPerInch * kUnitsPerMm; }
  double unitsY(double v) const { return (static_cast<double>(heightPx) - v) / dpi * kMmPerInch * kUnitsPerMm; }
  double scanU(double unitsX) const { return unitsX / kUnitsPerMm / kMmPerInch * dpi; }
  double scanV(double unitsY) const { return static_cast<double>(heightPx) - unitsY / kUnitsPerMm / kMmPerInch * dpi; }

  // Whether the position lies on the scan (a click outside it is no press).
  bool onSheet(double u, double v) const {
    return u >= 0 && v >= 0 && u < static_cast<double>(widthPx) && v < static_cast<double>(heightPx);
  }
};

}  // namespace mirudan::platform
