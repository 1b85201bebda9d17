/*
 * Checks the Shift-JIS helpers from single bytes up to whole strings. The byte classes are tried
 * on both sides of each boundary, then strings are converted to UTF-8 and back, and last single
 * characters are decoded to code points and encoded again. Input that is cut short or has no
 * Shift-JIS form must be reported, by false or by code point 0.
 */
#include "sjis.h"

#include <gtest/gtest.h>

#include <string>

namespace mirudan::sjis {
namespace {

// The edges of every byte class.
TEST(Sjis, ByteClassesAtTheirEdges) {
  // The slot is -1 for a byte that cannot lead. The utf8 column reads the same byte as the start
  // of a UTF-8 sequence, which has nothing to do with its Shift-JIS class; bytes that cannot start
  // one count as length 1.
  struct Case {
    std::uint8_t b;
    bool lead, trail, single;
    int slot;
    std::size_t utf8;
  } cases[] = {
      {0x1F, false, false, false, -1, 1}, {0x20, false, false, true, -1, 1}, {0x3F, false, false, true, -1, 1},
      {0x40, false, true, true, -1, 1},   {0x7E, false, true, true, -1, 1},  {0x7F, false, false, false, -1, 1},
      {0x80, false, true, false, -1, 1},  {0x81, true, true, false, 0, 1},   {0x9F, true, true, false, 30, 1},
      {0xA0, false, true, false, -1, 1},  {0xA1, false, true, true, -1, 1},  {0xC1, false, true, true, -1, 1},
      {0xC2, false, true, true, -1, 2},   {0xDF, false, true, true, -1, 2},  {0xE0, true, true, false, 31, 3},
      {0xEF, true, true, false, 46, 3},   {0xF0, true, true, false, 47, 4},  {0xF4, true, true, false, 51, 4},
      {0xF5, true, true, false, 52, 1},   {0xFC, true, true, false, 59, 1},  {0xFD, false, false, false, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.b));
    EXPECT_EQ(isLead(c.b), c.lead);
    EXPECT_EQ(isTrail(c.b), c.trail);
    EXPECT_EQ(isPrintableSingle(c.b), c.single);
    EXPECT_EQ(leadSlot(c.b), c.slot);
    EXPECT_EQ(utf8Length(c.b), c.utf8);
  }
  // The slots close the gap between the two lead ranges: 0x9F is slot 30 and 0xE0 slot 31, so 0xFC
  // is slot 59 and there are 60 in all.
  EXPECT_EQ(leadSlot(0xFC), kLeadSlots - 1);
}

TEST(Sjis, ConversionBothWays) {
  std::string sjis, back;
  ASSERT_TRUE(fromUtf8("図面\\a", sjis));
  EXPECT_EQ(sjis, "\x90\x7D\x96\xCA\\a");  // 0x5C stays a backslash
  ASSERT_TRUE(toUtf8(sjis, back));
  EXPECT_EQ(back, "図面\\a");
  EXPECT_FALSE(fromUtf8("\xF0\x9F\x98\x80", sjis));  // an emoji has no form
  EXPECT_FALSE(toUtf8("\x81", back));                // a lead byte alone
}

TEST(Sjis, CodePointsAndUtf8) {
  CodePoints points;
  ASSERT_TRUE(points.ok());
  const std::uint8_t kanji[] = {0x90, 0x7D};  // "図"
  const std::uint8_t katakana[] = {0xB1};     // half-width "ｱ"
  EXPECT_EQ(points.decode(kanji, 2), 0x56F3u);
  EXPECT_EQ(points.decode(katakana, 1), halfWidthKatakanaCodePoint(0xB1));
  EXPECT_EQ(points.decode(kanji, 1), 0u);  // a lead byte alone
  // Covers UTF-8 lengths of one, two, three and three bytes.
  for (char32_t cp : {U'A', U'\u00E9', U'\u56F3', U'\uFF71'}) {
    std::array<char, 4> bytes{};
    const std::uint8_t n = encodeUtf8(cp, bytes);
    // The view is cut to n because the array holds no terminator of its own.
    EXPECT_EQ(decodeUtf8(std::string_view(bytes.data(), n)), cp);
    EXPECT_EQ(utf8Length(static_cast<std::uint8_t>(bytes[0])), n);
  }
  // More than one character is refused rather than read as its first.
  EXPECT_EQ(decodeUtf8("ab"), 0u);
}

}  // namespace
}  // namespace mirudan::sjis
