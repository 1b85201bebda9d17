/*
 * Draws into a pixel buffer that the caller owns, keeping nothing between calls. A line is first
 * cut by clip, then walked point by point, setting single pixels or stamping squares through fill.
 * Text goes through fill as well, one square for each set glyph pixel.
 */
#include "devices/window/sheet_paint.h"

#include <algorithm>
#include <cmath>

#include "devices/screen/font.h"

namespace mirudan::platform {

namespace {

// Liang-Barsky: cuts the segment to [lo, hi] in both axes; false when
// nothing is left.
bool clip(double& x0, double& y0, double& x1, double& y1, double lox, double loy, double hix, double hiy) {
  // The part kept runs from t0 to t1 along the segment. An edge with negative p is being entered
  // and raises t0; one with positive p is being left and lowers t1. From x = -10 to 30 within 0 to
  // 20, t0 becomes 0.25 and t1 0.75.
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - lox, hix - x0, y0 - loy, hiy - y0};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this edge: the segment is wholly inside or outside it, and dividing would be by
    // zero.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  // Both new ends are worked out from the old start, so that is overwritten last.
  const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 = ax;
  y0 = ay;
  return true;
}

}  // namespace

void Canvas::fill(int x, int y, int w, int h, std::uint32_t colour) const {
  const int ax = std::max(0, x), ay = std::max(0, y);
  const int bx = std::min(width, x + w), by = std::min(height, y + h);
  for (int r = ay; r < by; ++r) std::fill(row(r) + ax, row(r) + bx, colour);
}

void Canvas::line(double x0, double y0, double x1, double y1, std::uint32_t colour, int thickness) const {
  // Comes before the conversions to int below, which are undefined for NaN and infinity.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  // The margin keeps points just outside whose thick square still reaches the canvas. Cutting
  // first also bounds the number of steps for very long lines.
  const double margin = thickness + 1;
  if (!clip(x0, y0, x1, y1, -margin, -margin, width + margin, height + margin)) return;
  const double dx = x1 - x0, dy = y1 - y0;
  // One step per pixel of the longer axis leaves no gaps: dx = 10 and dy = 4 give 10 steps, each
  // 0.4 down. A single point gives 0 steps and is drawn once.
  const int steps = static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy))));
  // Thickness 3 gives 1, centred on the point; 4 also gives 1, so the extra pixel falls to the
  // right and below.
  const int half = (thickness - 1) / 2;
  for (int i = 0; i <= steps; ++i) {
    const double t = steps == 0 ? 0 : static_cast<double>(i) / steps;
    const int px = static_cast<int>(std::floor(x0 + t * dx)) - half;
    const int py = static_cast<int>(std::floor(y0 + t * dy)) - half;
    if (thickness == 1) {
      if (px >= 0 && py >= 0 && px < width && py < height) row(py)[px] = colour;
    } else {
      fill(px, py, thickness, thickness, colour);
    }
  }
}

void Canvas::invertRow(int y, int x0, int x1) const {
  if (y < 0 || y >= height) return;
  x0 = std::max(0, x0);
  x1 = std::min(width, x1);
  // Inverting the same span again restores it, and the top byte stays as it was: 0x102030 becomes
  // 0xEFDFCF.
  for (int x = x0; x < x1; ++x) row(y)[x] ^= 0xFFFFFF;
}

void Canvas::invertColumn(int x, int y0, int y1) const {
  if (x < 0 || x >= width) return;
  y0 = std::max(0, y0);
  y1 = std::min(height, y1);
  for (int y = y0; y < y1; ++y) row(y)[x] ^= 0xFFFFFF;
}

int Canvas::text(const Font& font, int x, int y, std::string_view ascii, std::uint32_t colour, int scale) const {
  for (char ch : ascii) {
    std::uint8_t c = static_cast<std::uint8_t>(ch);
    // Works byte by byte, so a character of several bytes shows as several question marks.
    if (c < 0x20 || c > 0x7E) c = '?';
    const Font::Glyph* g = font.glyph(&c, 1);
    if (g) {
      for (int r = 0; r < Font::kHeight; ++r) {
        for (int b = 0; b < 8; ++b) {
          if (g->rows[r] & (0x8000 >> b)) fill(x + b * scale, y + r * scale, scale, scale, colour);
        }
      }
    }
    x += 8 * scale;
  }
  return x;
}

}  // namespace mirudan::platform
