#include "platform/screen/screen_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/screen_text.h"

namespace mirudan::platform {
namespace {

using testsupport::screenRow;
using testsupport::sjis;

TEST(ScreenModelText, PrintWrapsPastColumn80AndNewLineEndsTheRow) {
  ScreenModel s;
  s.print(std::string(85, 'a'));
  EXPECT_EQ(screenRow(s, 1), std::string(80, 'a'));
  EXPECT_EQ(screenRow(s, 2), "aaaaa");
  EXPECT_EQ(s.cursorRow(), 2);
  EXPECT_EQ(s.cursorColumn(), 6);

  // A row filled to its last column and then ended leaves no empty row.
  s.locate(5, 71);
  s.print("0123456789");
  s.newLine();
  EXPECT_EQ(s.cursorRow(), 6);
  EXPECT_EQ(s.cursorColumn(), 1);
  EXPECT_EQ(screenRow(s, 6), "");
}

TEST(ScreenModelText, Row25ScrollsWhenEndedOrWrapped) {
  ScreenModel s;
  s.locate(1, 1);
  s.print("top");
  s.locate(25, 1);
  s.print("bottom");
  s.newLine();
  EXPECT_EQ(screenRow(s, 24), "bottom");
  EXPECT_EQ(screenRow(s, 25), "");
  EXPECT_EQ(screenRow(s, 1), "");  // "top" scrolled away
  EXPECT_EQ(s.cursorRow(), 25);
  EXPECT_EQ(s.cursorColumn(), 1);

  s.locate(25, 79);
  s.print("xyz");
  EXPECT_EQ(screenRow(s, 24), std::string(78, ' ') + "xy");
  EXPECT_EQ(screenRow(s, 25), "z");
  EXPECT_EQ(screenRow(s, 23), "bottom");
}

TEST(ScreenModelText, FullWidthCharactersTakeTwoCells) {
  ScreenModel s;
  s.print(sjis("ミルダン"));
  EXPECT_EQ(s.cursorColumn(), 9);
  EXPECT_EQ(s.cell(1, 1).length, 2);
  EXPECT_TRUE(s.cell(1, 2).continuation);
  EXPECT_EQ(screenRow(s, 1), "ミルダン");
  EXPECT_EQ(s.rowText(1).size(), 80u);

  // One that does not fit in the last column goes to the next row, and the
  // last column is left blank.
  s.locate(3, 79);
  s.print("A" + sjis("漢"));
  EXPECT_EQ(screenRow(s, 3), std::string(78, ' ') + "A");
  EXPECT_EQ(screenRow(s, 4), "漢");
  EXPECT_EQ(s.cursorColumn(), 3);

  // Overwriting either half of a full-width character blanks the other.
  s.locate(1, 2);
  s.print("x");
  s.locate(1, 4);
  s.print("y");
  EXPECT_EQ(screenRow(s, 1), " x yダン");
  EXPECT_FALSE(s.cell(1, 4).continuation);
}

TEST(ScreenModelText, SingleByteRunsOverFullWidthCharacters) {
  // A run of half-width characters over full-width ones: the halves cut at
  // either end of the run are blanked, those inside are overwritten.
  struct Case {
    int column;
    const char* text;
    std::string row;
  } cases[] = {
      {2, "xy", " xy ダン"},     // starts on a right half, ends on a left half
      {3, "xyzw", "ミxyzwン"},   // covers two whole characters
      {1, "abcdefgh", "abcdefgh"},
      {8, "Q", "ミルダ Q"},
      {9, "tail", "ミルダンtail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScreenModel s;
    s.print(sjis("ミルダン"));
    s.locate(1, c.column);
    s.print(c.text);
    EXPECT_EQ(screenRow(s, 1), c.row);
    EXPECT_EQ(s.cursorColumn(), c.column + static_cast<int>(std::string(c.text).size()));
    for (int col = 1; col <= 12; ++col) {
      const ScreenModel::Cell& cell = s.cell(1, col);
      if (cell.continuation) {
        EXPECT_EQ(s.cell(1, col - 1).length, 2) << col;
      }
    }
  }
}

TEST(ScreenModelText, ShowsTellsWhetherPrintingWouldChangeNothing) {
  ScreenModel s;
  s.locate(10, 1);
  s.print(sjis("連続線") + "  12");
  EXPECT_TRUE(s.shows(10, 1, sjis("連続線") + "  12"));
  EXPECT_TRUE(s.shows(10, 1, sjis("連続")));
  EXPECT_TRUE(s.shows(10, 7, "  12"));
  EXPECT_FALSE(s.shows(10, 1, sjis("連続線") + "  13"));
  EXPECT_FALSE(s.shows(10, 2, sjis("続")));   // a right half is not a character
  EXPECT_FALSE(s.shows(11, 1, sjis("連")));
  EXPECT_FALSE(s.shows(10, 80, "ab"));        // would wrap
  EXPECT_TRUE(s.shows(10, 11, "    "));        // blank cells show blanks
}

TEST(ScreenModelText, ChangesAreReportedByRow) {
  ScreenModel s;
  s.takeChangedRows();
  s.takeGraphicsChanged();
  const auto v = s.version();
  s.locate(3, 1);
  s.print("x");
  s.locate(5, 80);
  s.print("yz");  // wraps into row 6
  EXPECT_GT(s.version(), v);
  EXPECT_EQ(s.takeChangedRows(), (1u << 2) | (1u << 4) | (1u << 5));
  EXPECT_EQ(s.takeChangedRows(), 0u);
  EXPECT_FALSE(s.takeGraphicsChanged());
  s.line(0, 0, 3, 0);
  EXPECT_TRUE(s.takeGraphicsChanged());
  EXPECT_FALSE(s.takeGraphicsChanged());
}

// The stepwise Bresenham walk over every pixel of the line, on screen or not.
std::vector<std::uint8_t> naiveLine(int x0, int y0, int x1, int y1, std::uint8_t colour) {
  std::vector<std::uint8_t> out(ScreenModel::kWidth * ScreenModel::kHeight, 0);
  const bool xMajor = std::abs(x1 - x0) >= std::abs(y1 - y0);
  int m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0, m1 = xMajor ? x1 : y1, n1 = xMajor ? y1 : x1;
  if (m0 > m1) {
    std::swap(m0, m1);
    std::swap(n0, n1);
  }
  const int dm = m1 - m0, dn = std::abs(n1 - n0), sn = n1 < n0 ? -1 : 1;
  int err = dm, n = n0;
  for (int m = m0; m <= m1; ++m) {
    const int x = xMajor ? m : n, y = xMajor ? n : m;
    if (x >= 0 && x < ScreenModel::kWidth && y >= 0 && y < ScreenModel::kHeight) {
      out[y * ScreenModel::kWidth + x] = colour;
    }
    err += 2 * dn;
    if (err >= 2 * dm) {
      err -= 2 * dm;
      n += sn;
    }
  }
  return out;
}

TEST(ScreenModelGraphics, ClippedLineDrawsExactlyTheOnScreenPixelsOfTheWholeLine) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> xs(-300, 940), ys(-300, 700), small(-40, 40);
  for (int k = 0; k < 1500; ++k) {
    int x0 = xs(rng), y0 = ys(rng), x1, y1;
    if (k % 2) {  // short segments near the edges too
      x0 = (k % 4 == 1) ? small(rng) : 639 + small(rng);
      y0 = (k % 8 < 4) ? small(rng) : 399 + small(rng);
      x1 = x0 + small(rng);
      y1 = y0 + small(rng);
    } else {
      x1 = xs(rng);
      y1 = ys(rng);
    }
    ScreenModel s;
    s.line(x0, y0, x1, y1, 4);
    const auto expected = naiveLine(x0, y0, x1, y1, 4);
    const std::vector<std::uint8_t> got(s.pixels(), s.pixels() + expected.size());
    ASSERT_EQ(got, expected) << "(" << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ")";
    // The same pixels in either direction.
    ScreenModel r;
    r.line(x1, y1, x0, y0, 4);
    ASSERT_EQ(std::vector<std::uint8_t>(r.pixels(), r.pixels() + expected.size()), expected);
  }
}

std::vector<std::pair<int, int>> litPixels(const ScreenModel& s) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < ScreenModel::kHeight; ++y) {
    for (int x = 0; x < ScreenModel::kWidth; ++x) {
      if (s.pixel(x, y)) out.emplace_back(x, y);
    }
  }
  return out;
}

TEST(ScreenModelGraphics, HugeSegmentsAreClippedArithmetically) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t x0, y0, x1, y1;
    int count;
    int fixedX, fixedY;  // -1: varies
  };
  const Case cases[] = {
      // Nearly flat across the screen: its middle is the whole screen width on row 200.
      {-1000000000, 0, 1000000000, 399, 640, -1, 200},
      {1000000000000000000, 5, -1000000000000000000, 5, 640, -1, 5},
      {320, -1000000000000000000, 320, 1000000000000000000, 400, 320, -1},
      {-1000000000000000000, -1000000000000000000, 1000000000000000000, 1000000000000000000, 400, -1, -1},
      {kMin, kMin, kMax, kMax, 400, -1, -1},
      {kMin, 10, kMin, 20, 0, -1, -1},
      {-5, -1000000000, -5, 1000000000, 0, -1, -1},
  };
  for (const Case& c : cases) {
    ScreenModel s;
    s.takeGraphicsChanged();
    s.line(c.x0, c.y0, c.x1, c.y1, 2);
    const auto lit = litPixels(s);
    ASSERT_EQ(static_cast<int>(lit.size()), c.count) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    for (auto [x, y] : lit) {
      if (c.fixedX >= 0) {
        EXPECT_EQ(x, c.fixedX);
      }
      if (c.fixedY >= 0) {
        EXPECT_EQ(y, c.fixedY);
      }
      if (c.fixedX < 0 && c.fixedY < 0) {
        EXPECT_EQ(x, y);
      }
      EXPECT_EQ(s.pixel(x, y), 2);
    }
    EXPECT_EQ(s.takeGraphicsChanged(), c.count > 0);
  }
}

TEST(ScreenModelGraphics, BoxOutlinesTheRectangle) {
  ScreenModel s;
  s.box(630, 360, 170, 40);
  const auto lit = litPixels(s);
  EXPECT_EQ(lit.size(), static_cast<std::size_t>(2 * 461 + 2 * 321 - 4));
  for (auto [x, y] : lit) {
    EXPECT_TRUE(x == 170 || x == 630 || y == 40 || y == 360) << x << "," << y;
    EXPECT_EQ(s.pixel(x, y), ScreenModel::kDefaultColour);
  }
  // A later line paints over an earlier one.
  s.line(170, 40, 630, 40, 1);
  EXPECT_EQ(s.pixel(400, 40), 1);
  EXPECT_EQ(s.pixel(170, 200), 7);
}

}  // namespace
}  // namespace mirudan::platform
