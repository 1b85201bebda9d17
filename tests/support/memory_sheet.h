// An in-memory sheet image for tests: grey levels held in a vector, drawn on
// with a few simple shapes, read as a scan is.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sheet/sheet_image.h"

namespace mirudan::testsupport {

class MemorySheet : public platform::SheetImage {
 public:
  // A white sheet of width x height pixels at `dpi`.
  MemorySheet(std::int64_t width, std::int64_t height, double dpi);

  std::int64_t width() const override { return width_; }
  std::int64_t height() const override { return height_; }
  double dpi() const override { return dpi_; }
  void readGrey(const platform::PixelWindow& window, std::span<std::uint8_t> out) override;
  // Each output pixel the mean of the pixels whose centres fall in the part
  // of the window it covers (at least the nearest pixel).
  void readReduced(const platform::PixelWindow& window, int outWidth, int outHeight,
                   std::span<std::uint8_t> out) override;

  std::uint8_t at(std::int64_t col, std::int64_t row) const { return grey_[row * width_ + col]; }
  void set(std::int64_t col, std::int64_t row, std::uint8_t level) { grey_[row * width_ + col] = level; }
  // Fills the pixels of `window` (clipped to the image) with `level`.
  void fill(const platform::PixelWindow& window, std::uint8_t level);

  // How many reads of each kind were made.
  int greyReads() const { return greyReads_; }
  int reducedReads() const { return reducedReads_; }

 private:
  std::int64_t width_;
  std::int64_t height_;
  double dpi_;
  std::vector<std::uint8_t> grey_;
  int greyReads_ = 0;
  int reducedReads_ = 0;
};

}  // namespace mirudan::testsupport
