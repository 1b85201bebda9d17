/*
 * Builds tables of glyphs keyed by Shift JIS bytes out of fonts keyed by other codes. Loading
 * decodes each character to its code point, marks it as wanted, reads just the wanted glyphs from
 * the hex files and fits them to their cells. The Shinonome overlay then replaces single entries,
 * so it has to run after loading. Both write double-byte glyphs at lead slot * 256 + trail, the
 * index that lookups use, and a width of 0 marks an empty entry.
 */
#include "devices/screen/font.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "devices/screen/pcf_font.h"
#include "platform/system/descriptor.h"
#include "sjis.h"

namespace mirudan::platform {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses the glyph bits of one hex line; false when the line is malformed.
bool parseBits(std::string_view bits, Font::Glyph& g) {
  if (bits.size() != 32 && bits.size() != 64) return false;
  // The length alone tells the shape: 16 rows of 2 digits make 32, 16 rows of 4 make 64.
  int perRow = bits.size() == 32 ? 2 : 4;
  for (int row = 0; row < Font::kHeight; ++row) {
    std::uint32_t v = 0;
    for (int i = 0; i < perRow; ++i) {
      int h = hexValue(bits[row * perRow + i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    // An 8-pixel row moves to the high byte, so that bit 15 is the leftmost pixel in both widths:
    // the digits 3C become 0x3C00.
    g.rows[row] = static_cast<std::uint16_t>(perRow == 2 ? v << 8 : v);
  }
  g.width = perRow == 2 ? 8 : 16;
  return true;
}

// Reads the glyphs of the wanted code points from one hex file into
// `byCodePoint`, leaving those already there. Returns false when the file
// cannot be read.
bool readHex(const std::string& path, const std::vector<bool>& wanted, std::vector<Font::Glyph>& byCodePoint) {
  const Result<std::string> text = readWholeFile(path);
  if (!text) return false;
  std::string_view all(*text);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = line.find(':');
    // At most six hex digits are accepted before the colon, so `cp` cannot overflow its 32 bits.
    if (colon == std::string_view::npos || colon == 0 || colon > 6) continue;
    std::uint32_t cp = 0;
    bool good = true;
    for (std::size_t i = 0; i < colon; ++i) {
      int h = hexValue(line[i]);
      if (h < 0) {
        good = false;
        break;
      }
      cp = (cp << 4) | static_cast<std::uint32_t>(h);
    }
    // A width other than 0 means the code point was filled earlier, and the first glyph stays.
    // Only the size of `wanted` is checked, so `byCodePoint` must be at least as long.
    if (!good || cp >= wanted.size() || !wanted[cp] || byCodePoint[cp].width != 0) continue;
    Font::Glyph g;
    if (parseBits(line.substr(colon + 1), g)) byCodePoint[cp] = g;
  }
  return true;
}

// A glyph fitted to the cell width of the character: a narrow glyph in a
// full-width cell is centred, a wide glyph in a half-width cell keeps its
// left half.
Font::Glyph fitted(const Font::Glyph& g, int cellWidth) {
  Font::Glyph out = g;
  if (g.width == 0) return out;
  if (cellWidth == 16 && g.width == 8) {
    // Four columns to the right: 0xFF00 becomes 0x0FF0, with four blank columns on either side.
    for (auto& r : out.rows) r = static_cast<std::uint16_t>(r >> 4);
  } else if (cellWidth == 8 && g.width == 16) {
    for (auto& r : out.rows) r = static_cast<std::uint16_t>(r & 0xFF00);
  }
  out.width = static_cast<std::uint8_t>(cellWidth);
  return out;
}

}  // namespace

Font::Font() : double_(static_cast<std::size_t>(sjis::kLeadSlots) * 256) {}

std::unique_ptr<Font> Font::load(const std::string& preferredHex, const std::string& fallbackHex) {
  std::unique_ptr<Font> font(new Font());
  sjis::CodePoints decoder;
  if (!decoder.ok()) {
    // The font is returned empty rather than null, as system() calls overlayShinonome on it
    // without a check.
    std::fprintf(stderr, "mirudan: no CP932 converter; the window shows text blank\n");
    return font;
  }

  // Which code points the Shift JIS characters need.
  std::vector<std::uint32_t> singleCp(256, 0);
  std::vector<std::uint32_t> doubleCp(font->double_.size(), 0);
  // CP932 maps into the Basic Multilingual Plane alone, so 0x10000 entries cover each code point
  // used as an index here and in `byCodePoint`.
  std::vector<bool> wanted(0x10000, false);
  for (unsigned b = 0x20; b < 0x100; ++b) {
    // A lead byte is no character by itself. Bytes skipped here keep code point 0, which the
    // fitting loops below take as no character.
    if (b == 0x7F || sjis::leadSlot(static_cast<std::uint8_t>(b)) >= 0) continue;
    std::uint8_t byte = static_cast<std::uint8_t>(b);
    std::uint32_t cp = decoder.decode(&byte, 1);
    singleCp[b] = cp;
    if (cp) wanted[cp] = true;
  }
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    int slot = sjis::leadSlot(static_cast<std::uint8_t>(lead));
    if (slot < 0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (!sjis::isTrail(static_cast<std::uint8_t>(trail))) continue;
      std::uint8_t bytes[2] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
      std::uint32_t cp = decoder.decode(bytes, 2);
      doubleCp[static_cast<std::size_t>(slot) * 256 + trail] = cp;
      if (cp) wanted[cp] = true;
    }
  }

  std::vector<Glyph> byCodePoint(0x10000);
  // The preferred file has to be read first, since the second read fills only the gaps.
  bool havePreferred = readHex(preferredHex, wanted, byCodePoint);
  bool haveFallback = readHex(fallbackHex, wanted, byCodePoint);
  if (!havePreferred && !haveFallback) {
    std::fprintf(stderr, "mirudan: cannot read the font %s or %s; the window shows text blank\n",
                 preferredHex.c_str(), fallbackHex.c_str());
  } else if (!havePreferred) {
    std::fprintf(stderr, "mirudan: cannot read the font %s; using %s alone\n", preferredHex.c_str(),
                 fallbackHex.c_str());
  }

  for (unsigned b = 0; b < 256; ++b) {
    if (singleCp[b]) font->single_[b] = fitted(byCodePoint[singleCp[b]], 8);
  }
  for (std::size_t i = 0; i < doubleCp.size(); ++i) {
    // CP932 gives some characters more than one byte pair; each pair gets its own copy of the
    // glyph.
    if (doubleCp[i]) font->double_[i] = fitted(byCodePoint[doubleCp[i]], 16);
  }
  return font;
}

void Font::overlayShinonome(const std::string& latinPcf, const std::string& kanaPcf, const std::string& kanjiPcf) {
  // The half-width glyphs of one font for the bytes first to last; where
  // the font cannot be read, unifont's stay and the window says so.
  auto overlaySingle = [this](const std::string& pcf, unsigned first, unsigned last, const char* kept) {
    const Result<PcfGlyphs> glyphs = readPcf(pcf, 8);
    if (!glyphs) {
      std::fprintf(stderr, "mirudan: %s; the window keeps unifont's %s\n", glyphs.failure().detail.c_str(), kept);
      return;
    }
    // The byte serves as the font's own code: ASCII agrees with ISO 8859-1, and 0xA1-0xDF are the
    // katakana of JIS X 0201.
    for (unsigned b = first; b <= last; ++b) {
      auto it = glyphs->find(static_cast<std::uint16_t>(b));
      if (it != glyphs->end()) single_[b] = it->second;
    }
  };
  overlaySingle(latinPcf, 0x20, 0x7E, "letters");
  overlaySingle(kanaPcf, 0xA1, 0xDF, "katakana");

  const Result<PcfGlyphs> glyphs = readPcf(kanjiPcf, 16);
  if (!glyphs) {
    std::fprintf(stderr, "mirudan: %s; the window keeps unifont's full-width forms\n",
                 glyphs.failure().detail.c_str());
    return;
  }
  // Two rows to a lead byte, the leads up to 0xEF cover all 94 rows of JIS X 0208; later leads
  // keep the glyphs they had.
  for (unsigned lead = 0x81; lead <= 0xEF; ++lead) {
    const int slot = sjis::leadSlot(static_cast<std::uint8_t>(lead));
    if (slot < 0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      // Shift JIS to the JIS X 0208 row and cell.
      unsigned j1 = (lead <= 0x9F ? lead - 0x70 : lead - 0xB0) * 2;
      // Trails from 0x9F on belong to the even row of the lead's pair, lower ones to the odd row
      // before it. Bytes 88 9F give 0x30 and 0x21; bytes 83 41 give 0x25 and 0x22.
      unsigned j2 = trail;
      if (j2 >= 0x9F) {
        j2 -= 0x7E;
      } else {
        j1 -= 1;
        // 0x7F is no trail byte, so trails above it move down by one more to close the gap: 0x7E
        // gives 0x5F and 0x80 gives 0x60.
        j2 -= j2 >= 0x80 ? 0x20 : 0x1F;
      }
      auto it = glyphs->find(static_cast<std::uint16_t>(j1 << 8 | j2));
      if (it != glyphs->end()) double_[static_cast<std::size_t>(slot) * 256 + trail] = it->second;
    }
  }
}

const Font& Font::system() {
  static const std::unique_ptr<Font> font = [] {
    std::unique_ptr<Font> f = load(kJapaneseHex, kUnifontHex);
    f->overlayShinonome(kShinonomeLatin, kShinonomeKana, kShinonomeKanji);
    return f;
  }();
  return *font;
}

// The pointer leads into the font's own tables, so it must not outlive the font. A length other
// than 1 or 2 gives nullptr, as does a pair that starts with no lead byte.
const Font::Glyph* Font::glyph(const std::uint8_t* bytes, int length) const {
  const Glyph* g = nullptr;
  if (length == 1) {
    g = &single_[bytes[0]];
  } else if (length == 2) {
    int slot = sjis::leadSlot(bytes[0]);
    if (slot < 0) return nullptr;
    g = &double_[static_cast<std::size_t>(slot) * 256 + bytes[1]];
  }
  return g && g->width ? g : nullptr;
}

std::size_t Font::glyphCount() const {
  std::size_t n = 0;
  for (const auto& g : single_) n += g.width ? 1 : 0;
  for (const auto& g : double_) n += g.width ? 1 : 0;
  return n;
}

}  // namespace mirudan::platform
