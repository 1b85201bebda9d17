/*
 * Merges the text and graphics planes into one colour number per pixel, then into RGB.
 * composeColours copies the graphics plane first and stamps glyphs over it through blit; renderRgb
 * runs that into a scratch buffer and looks each number up in the palette. composeStatus builds
 * its strip apart from the model, with the same blit. The caller owns the output buffers, which
 * must have the full size because they are written whole.
 */
#include "devices/screen/screen_renderer.h"
#include "sjis.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace mirudan::platform {

namespace {

// Sets the glyph's pixels of rows firstRow..Font::kHeight-1 to `colour`, in
// `width` columns from `cell` (the glyph's top-left pixel in a plane of
// ScreenRenderer::kWidth columns).
void blit(const Font::Glyph& g, std::uint8_t* cell, int width, int firstRow, std::uint8_t colour) {
  for (int y = firstRow; y < Font::kHeight; ++y) {
    const std::uint16_t bits = g.rows[y];
    if (!bits) continue;
    std::uint8_t* line = cell + static_cast<std::size_t>(y) * ScreenRenderer::kWidth;
    for (int x = 0; x < width; ++x) {
      // Bit 15 is the leftmost column, so x = 3 tests 0x1000.
      if (bits & (0x8000u >> x)) line[x] = colour;
    }
  }
}

}  // namespace

void ScreenRenderer::composeColours(const ScreenModel& model, std::uint8_t* out) const {
  std::memcpy(out, model.pixels(), static_cast<std::size_t>(kWidth) * kHeight);
  for (int row = 1; row <= ScreenModel::kRows; ++row) {
    for (int column = 1; column <= ScreenModel::kColumns; ++column) {
      const ScreenModel::Cell& c = model.cell(row, column);
      if (c.continuation) continue;  // drawn with its left half
      const Font::Glyph* g = font_.glyph(c.bytes, c.length);
      if (!g) continue;
      int x0 = (column - 1) * kCellWidth;
      int y0 = (row - 1) * kCellHeight;
      int width = g->width;
      // In a 640-pixel row, a 16-pixel glyph at x0 = 632 is cut to 8 columns; uncut, it would
      // spill into the start of the next pixel row.
      if (x0 + width > kWidth) width = kWidth - x0;
      blit(*g, out + static_cast<std::size_t>(y0) * kWidth + x0, width, 0, kTextColour);
    }
  }
}

void ScreenRenderer::composeStatus(const StatusLine& status, std::uint8_t* out) const {
  std::memset(out, 0, static_cast<std::size_t>(kWidth) * kStatusHeight);
  // Must follow the clearing, which covers this row too.
  std::memset(out, kStatusRuleColour, kWidth);
  const std::string text = status.text();
  int x0 = 0;
  for (std::size_t i = 0; i < text.size() && x0 < kWidth;) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + i);
    // A lead byte that ends the text has no second byte to read, so it counts as a single one.
    const int length = sjis::isLead(bytes[0]) && i + 1 < text.size() ? 2 : 1;
    i += static_cast<std::size_t>(length);
    const Font::Glyph* g = font_.glyph(bytes, length);
    const int cellWidth = length * kCellWidth;
    // The top row is the rule's.
    if (g) blit(*g, out + x0, std::min<int>(g->width, kWidth - x0), 1, kStatusColour);
    // Advances by the bytes taken even when the font has no glyph, which leaves a gap and keeps
    // later text in its columns.
    x0 += cellWidth;
  }
}

void ScreenRenderer::renderRgb(const ScreenModel& model, std::uint8_t* out) const {
  std::vector<std::uint8_t> colours(static_cast<std::size_t>(kWidth) * kHeight);
  composeColours(model, colours.data());
  for (std::size_t i = 0; i < colours.size(); ++i) {
    // The mask keeps the index within the eight entries.
    std::uint32_t rgb = kPalette[colours[i] & 7];
    out[i * 3] = static_cast<std::uint8_t>(rgb >> 16);
    out[i * 3 + 1] = static_cast<std::uint8_t>(rgb >> 8);
    out[i * 3 + 2] = static_cast<std::uint8_t>(rgb);
  }
}

}  // namespace mirudan::platform
