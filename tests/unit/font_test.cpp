/*
 * Looks up glyphs by their Shift JIS bytes and checks their width, their pixels and which font
 * file they came from. Tests of the real glyphs use the shared system font and are skipped where
 * the font files cannot be read; tests of the loading rules write small files to a temporary
 * directory and load a font of their own. Two helpers count pixels, one those set in a glyph and
 * the other those in which two glyphs differ.
 */
#include "devices/screen/font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace mirudan::platform {
namespace {

bool fontInstalled() { return access(Font::kJapaneseHex, R_OK) == 0 && access(Font::kUnifontHex, R_OK) == 0; }

int setPixels(const Font::Glyph& g) {
  int n = 0;
  for (auto r : g.rows) n += __builtin_popcount(r);
  return n;
}

TEST(FontTest, ShiftJisCharactersGetGlyphsOfTheirCellWidth) {
  if (!fontInstalled()) GTEST_SKIP() << "unifont not installed";
  struct Case {
    const char* what;
    std::uint8_t bytes[2];
    int length;
    int width;
  };
  // The second byte is 0 and unused where the length is 1. A two-byte character fills a cell of 16
  // pixels even where the font draws it narrow, as with the Greek alpha.
  const Case cases[] = {
      {"A", {0x41, 0}, 1, 8},
      {"backslash 0x5C", {0x5C, 0}, 1, 8},
      {"half-width katakana mi", {0xD0, 0}, 1, 8},
      {"half-width middle dot", {0xA5, 0}, 1, 8},
      {"full-width katakana mi", {0x83, 0x7E}, 2, 16},
      {"kanji sen", {0x90, 0xFC}, 2, 16},
      {"full-width A", {0x82, 0x60}, 2, 16},
      {"Greek capital alpha (narrow in the font, centred)", {0x83, 0x9F}, 2, 16},
  };
  const Font& font = Font::system();
  for (const Case& c : cases) {
    const Font::Glyph* g = font.glyph(c.bytes, c.length);
    ASSERT_NE(g, nullptr) << c.what;
    EXPECT_EQ(g->width, c.width) << c.what;
    // A low bound: it rejects an empty glyph and still admits a small mark such as the middle dot.
    EXPECT_GE(setPixels(*g), 4) << c.what;
    if (c.width == 8) {
      // A row has 16 bits with the leftmost pixel in the highest, so a glyph 8 pixels wide leaves
      // the low byte clear.
      for (auto r : g->rows) EXPECT_EQ(r & 0x00FF, 0) << c.what;
    }
  }
  // The blank has a glyph and no pixel; bytes that are no character have none.
  const std::uint8_t blank = ' ';
  ASSERT_NE(font.glyph(&blank, 1), nullptr);
  EXPECT_EQ(setPixels(*font.glyph(&blank, 1)), 0);
  // 0x83 opens a two-byte character and needs a trail byte of 0x40 or above, so neither the byte
  // alone nor 0x83 0x20 is a character. 0x41 is a complete character and cannot lead another.
  const std::uint8_t lone[2] = {0x83, 0};
  EXPECT_EQ(font.glyph(lone, 1), nullptr);  // a lead byte alone
  const std::uint8_t badTrail[2] = {0x83, 0x20};
  EXPECT_EQ(font.glyph(badTrail, 2), nullptr);
  const std::uint8_t notLead[2] = {0x41, 0x41};
  EXPECT_EQ(font.glyph(notLead, 2), nullptr);
}

TEST(FontTest, PreferredFileWinsAndTheOtherFillsGaps) {
  testsupport::TempDir dir;
  {
    std::ofstream jp(dir.file("jp.hex"));
    // The files are keyed by Unicode value and hold 16 rows: 32 hex digits make a glyph 8 pixels
    // wide, 64 digits one of 16. The inner block closes the stream, so that the text is on disk
    // before the font is loaded.
    jp << "0041:FF000000000000000000000000000000\n"
       << "30DF:" << std::string(60, '0') << "FFFF\n";  // katakana mi, last row set
  }
  {
    std::ofstream other(dir.file("other.hex"));
    other << "0041:00000000000000000000000000000000\n"
          << "0042:000000000000000000000000000000FF\r\n";  // a CR LF line
  }
  auto font = Font::load(dir.file("jp.hex"), dir.file("other.hex"));
  const std::uint8_t a = 'A', b = 'B';
  ASSERT_NE(font->glyph(&a, 1), nullptr);
  // The first file sets the top row of A and the second leaves A blank, so FF moved to the high
  // byte, 0xFF00, proves that the first file won.
  EXPECT_EQ(font->glyph(&a, 1)->rows[0], 0xFF00);
  ASSERT_NE(font->glyph(&b, 1), nullptr);
  // B is in the second file alone, and its last row must come out whole although a CR follows it.
  EXPECT_EQ(font->glyph(&b, 1)->rows[15], 0xFF00);
  const std::uint8_t mi[2] = {0x83, 0x7E};
  ASSERT_NE(font->glyph(mi, 2), nullptr);
  EXPECT_EQ(font->glyph(mi, 2)->rows[15], 0xFFFF);
  // A, B and the katakana; A counts once although both files have it.
  EXPECT_EQ(font->glyphCount(), 3u);
}

TEST(FontTest, MissingFilesGiveBlankTextNotAFailure) {
  testsupport::TempDir dir;
  auto font = Font::load(dir.file("none.hex"), dir.file("neither.hex"));
  const std::uint8_t a = 'A';
  // Loading still returns a font; it is each lookup that gives null, which a caller has to expect.
  EXPECT_EQ(font->glyph(&a, 1), nullptr);
  EXPECT_EQ(font->glyphCount(), 0u);
}

bool shinonomeInstalled() {
  return access(Font::kShinonomeLatin, R_OK) == 0 && access(Font::kShinonomeKana, R_OK) == 0 &&
         access(Font::kShinonomeKanji, R_OK) == 0;
}

int differing(const Font::Glyph& a, const Font::Glyph& b) {
  int n = 0;
  // XOR leaves the pixels set in just one of the two glyphs.
  for (int y = 0; y < Font::kHeight; ++y) n += __builtin_popcount(static_cast<unsigned>(a.rows[y] ^ b.rows[y]));
  return n;
}

// The window's letters and digits cannot be mistaken for one another, 0x5C
// is a backslash, and the katakana and kanji come from the JIS fonts.
TEST(FontTest, ShinonomeGlyphsTellLettersFromDigits) {
  if (!shinonomeInstalled() || !fontInstalled()) GTEST_SKIP() << "xfonts-shinonome or unifont not installed";
  const Font& font = Font::system();
  // Returns a copy, and an empty glyph when there is none, so that a missing character fails its
  // check without a null pointer being read.
  const auto one = [&](std::uint8_t b) {
    const Font::Glyph* g = font.glyph(&b, 1);
    EXPECT_NE(g, nullptr) << int(b);
    return g ? *g : Font::Glyph{};
  };
  const char pairs[][2] = {{'Z', '2'}, {'O', '0'}, {'S', '5'}, {'B', '8'}, {'I', '1'}};
  for (const auto& p : pairs) {
    EXPECT_GE(differing(one(static_cast<std::uint8_t>(p[0])), one(static_cast<std::uint8_t>(p[1]))), 6)
        << p[0] << " and " << p[1];
  }
  // "Z" starts with a flat stroke the width of the cell, "2" with a round one.
  const auto firstRow = [](const Font::Glyph& g) {
    for (auto r : g.rows) {
      if (r) return __builtin_popcount(static_cast<unsigned>(r));
    }
    return 0;
  };
  EXPECT_GE(firstRow(one('Z')), 6);
  EXPECT_LE(firstRow(one('2')), 4);
  // The backslash runs from the upper left to the lower right.
  const Font::Glyph backslash = one(0x5C);
  int top = -1, bottom = -1;
  for (int y = 0; y < Font::kHeight; ++y) {
    // Empty rows above and below the stroke are passed over, leaving top and bottom at its first
    // and last rows with pixels.
    if (!backslash.rows[y]) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  ASSERT_GE(top, 0);
  // Rows compare as numbers because the leftmost pixel is the highest bit: 0x4000 is greater than
  // 0x0200 and lies further left.
  EXPECT_GT(backslash.rows[top], backslash.rows[bottom]);  // set further left at the top
  EXPECT_GT(setPixels(one(0xBA)), 10);  // ｺ
  const std::uint8_t kanji[2] = {0x90, 0x7D};  // 図
  ASSERT_NE(font.glyph(kanji, 2), nullptr);
  EXPECT_EQ(font.glyph(kanji, 2)->width, 16);
}

TEST(FontTest, UnreadableShinonomeKeepsTheGlyphsThere) {
  if (!fontInstalled()) GTEST_SKIP() << "unifont not installed";
  testsupport::TempDir dir;
  { std::ofstream(dir.file("bad.pcf.gz")) << "not a font"; }
  // A font of its own, not Font::system(), because the overlay is applied to the object and the
  // system font is shared with the other tests.
  auto font = Font::load(Font::kJapaneseHex, Font::kUnifontHex);
  const std::uint8_t z = 'Z';
  // Copied by value, since the pointer leads to the font's own glyph and would show any change the
  // overlay made to it.
  const Font::Glyph before = *font->glyph(&z, 1);
  font->overlayShinonome(dir.file("none.pcf.gz"), dir.file("bad.pcf.gz"), dir.file("none.pcf.gz"));
  EXPECT_EQ(differing(*font->glyph(&z, 1), before), 0);
}

}  // namespace
}  // namespace mirudan::platform
