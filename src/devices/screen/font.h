// The window's bitmap font: 8 x 16 half-width and 16 x 16 full-width glyphs
// for every Shift JIS character: the distribution's Shinonome JIS bitmap
// fonts (xfonts-shinonome), over unifont (unifont_jp.hex for the Japanese
// forms, unifont.hex for anything it lacks) for what Shinonome has not.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirudan::platform {

class Font {
 public:
  static constexpr int kHeight = 16;

  // One glyph: 16 rows, bit 15 the leftmost pixel. A half-width glyph uses
  // the high 8 bits of each row.
  struct Glyph {
    std::array<std::uint16_t, kHeight> rows{};
    std::uint8_t width = 0;  // 8 or 16; 0 for no glyph
  };

  static constexpr const char* kJapaneseHex = "/usr/share/unifont/unifont_jp.hex";
  // The Shinonome 8 x 16 and 16 x 16 JIS bitmap fonts: Latin letters and
  // digits that cannot be mistaken for one another (Z and 2), in the look
  // of a JIS character-cell screen. unifont fills in what they lack.
  static constexpr const char* kShinonomeLatin = "/usr/share/fonts/X11/misc/shnm8x16a.pcf.gz";
  static constexpr const char* kShinonomeKana = "/usr/share/fonts/X11/misc/shnm8x16r.pcf.gz";
  static constexpr const char* kShinonomeKanji = "/usr/share/fonts/X11/misc/shnmk16.pcf.gz";
  static constexpr const char* kUnifontHex = "/usr/share/unifont/unifont.hex";

  // Reads the glyphs of every Shift JIS character from the two hex files
  // ("XXXX:bits", 32 hex digits for 8 x 16, 64 for 16 x 16); glyphs in
  // `preferredHex` win over those in `fallbackHex`. A file that cannot be
  // read is reported once on standard error; its characters are then blank.
  // Never fails.
  static std::unique_ptr<Font> load(const std::string& preferredHex, const std::string& fallbackHex);

  // Puts the glyphs of the three Shinonome PCF fonts over those there:
  // ASCII 0x20-0x7E from the ISO 8859-1 font, the half-width katakana from
  // the JIS X 0201 one, the double-byte characters from the JIS X 0208 one.
  // A font that cannot be read is reported once on standard error and
  // leaves its characters as they were.
  void overlayShinonome(const std::string& latinPcf, const std::string& kanaPcf, const std::string& kanjiPcf);

  // The distribution's font, read on first use: Shinonome over unifont.
  static const Font& system();

  // The glyph of one Shift JIS character (1 or 2 bytes), or nullptr when the
  // character has none (it is then drawn blank). A double-byte character
  // always gets a 16-wide glyph (a narrow form is centred); a single byte an
  // 8-wide one.
  const Glyph* glyph(const std::uint8_t* bytes, int length) const;

  // How many Shift JIS characters have a glyph.
  std::size_t glyphCount() const;

 private:
  Font();

  std::array<Glyph, 256> single_{};
  // Double-byte characters: lead slot (0..59) * 256 + trail byte.
  std::vector<Glyph> double_;
};


}  // namespace mirudan::platform
