/*
 * Pins the texts to their Shift JIS form, by byte length for a whole table and by exact bytes for
 * three samples.
 */
#include "texts.h"

#include <gtest/gtest.h>

namespace mirudan {
namespace {

TEST(Texts, ByteCountsOfEveryText) {
  const Texts& t = texts();
  struct Case {
    const std::string& text;
    std::size_t bytes;
  } cases[] = {
      {t.prompt_name, 60},        {t.prompt_scale, 60},       {t.prompt_interval, 60},
      {t.help_line[0], 20},       {t.help_line[1], 20},       {t.help_line[2], 20},
      {t.help_line[3], 20},       {t.help_point[0], 20},      {t.help_point[1], 20},
      {t.help_point[2], 20},      {t.help_curve[0], 20},      {t.help_curve[1], 20},
      {t.help_curve[2], 20},      {t.help_end, 12},           {t.title_line, 14},
      {t.title_point, 15},        {t.title_curve, 14},        {t.status_segment_end, 6},
      {t.status_continue, 6},     {t.status_closed, 6},       {t.status_point, 6},
      {t.status_stream, 7},       {t.status_end, 6},          {t.edition_txt, 21},
  };
  // size() counts bytes, not characters: a full-width character adds two and a half-width one adds
  // one.
  for (const Case& c : cases) EXPECT_EQ(c.text.size(), c.bytes) << c.text;
}

TEST(Texts, SolidLineIsShiftJis) {
  EXPECT_EQ(texts().solid_line, "\x8E\xC0\x90\xFC");
}

// The literal is split after A5 because a hex escape swallows every hex digit that follows, here 1
// and 0. Offset 16 leaves the last 4 of the help line's 20 bytes.
TEST(Texts, HalfWidthKatakanaAndBlanks) {
  // "f･10": the middle dot is the half-width katakana byte A5.
  EXPECT_EQ(texts().help_end.substr(0, 4), "f\xA5" "10");
  // The row 3 help line ends in two full-width blanks (81 40).
  EXPECT_EQ(texts().help_line[0].substr(16), "\x81\x40\x81\x40");
}

}  // namespace
}  // namespace mirudan
