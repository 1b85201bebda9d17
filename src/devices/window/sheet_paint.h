// Drawing on the sheet window's pixels (32-bit 0xRRGGBB, row by row): lines
// clipped at the edges, rectangles, crosshairs that invert what is under
// them, and text in the station's bitmap font. No SDL.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirudan::platform {

class Font;

struct Canvas {
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // pixels a row

  std::uint32_t* row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * pitch; }

  // A solid line `thickness` pixels wide between two points (pixel
  // centres at whole coordinates + 0.5), clipped at the edges. Ends that are
  // not finite draw nothing.
  void line(double x0, double y0, double x1, double y1, std::uint32_t colour, int thickness = 1) const;
  void fill(int x, int y, int w, int h, std::uint32_t colour) const;
  // Inverts the pixels of a row or column span (clipped).
  void invertRow(int y, int x0, int x1) const;
  void invertColumn(int x, int y0, int y1) const;
  // Text in ASCII (other bytes shown as '?') at (x, y), its top-left,
  // each glyph pixel `scale` x `scale` pixels. Returns the x after it.
  int text(const Font& font, int x, int y, std::string_view ascii, std::uint32_t colour, int scale = 1) const;
};

}  // namespace mirudan::platform
