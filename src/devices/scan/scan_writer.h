// Writes a drawing as a scan file: PNG (with pHYs), JPEG (with the JFIF
// density) or TIFF (with the resolution tags; strips or tiles, BigTIFF),
// grey or colour, row by row so that a sheet of any size is made in little
// memory. For the examples, the tests and the benchmarks, which draw the
// scans they read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace mirudan::platform {

struct ScanFormat {
  enum class Kind : std::uint8_t { Png, Jpeg, Tiff } kind = Kind::Png;
  std::optional<double> dpi;  // none: the file states no resolution
  bool colour = false;        // RGB, each pixel's grey in all three
  bool tiled = false;         // TIFF: 256 x 256 tiles instead of strips
  bool bigTiff = false;       // TIFF: the BigTIFF form
  int jpegQuality = 95;
};

// Fills one row of grey levels (0 black .. 255 white); rows come in order.
using ScanRows = std::function<void(std::int64_t row, std::span<std::uint8_t> grey)>;

// Writes the scan. Returns false with `why` set when the file cannot be
// written.
bool writeScan(const std::string& path, std::int64_t width, std::int64_t height, const ScanFormat& format,
               const ScanRows& rows, std::string& why);

}  // namespace mirudan::platform
