#include "modes/drawing_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "support/mode_rig.h"
#include "texts.h"

namespace mirudan::modes {
namespace {

using testsupport::ModeRig;

TEST(DrawingViewMap, ProductFirstInSinglePrecision) {
  struct Case {
    float x, y, px, py;
  } cases[] = {
      {0, 0, 170, 360},
      {2, 0, 171.5f, 360},
      {6, 0, 174.5f, 360},
      {-10, -10, 162.5f, 367.5f},
      {613.33f, 426.67f, 0.75f * 613.33f + 170.0f, 360.0f - 0.75f * 426.67f},
  };
  for (const Case& c : cases) {
    const DrawingView::Pixel p = DrawingView::map(c.x, c.y);
    EXPECT_EQ(p.x, c.px) << c.x;
    EXPECT_EQ(p.y, c.py) << c.y;
  }
  // The upper right corner of the tablet area lands on the frame's corner.
  const DrawingView::Pixel corner = DrawingView::map(613.33f, 426.67f);
  EXPECT_EQ(std::nearbyint(corner.x), 630);
  EXPECT_EQ(std::nearbyint(corner.y), 40);
}

TEST(DrawingViewScreen, FrameIsWhiteOutline) {
  ModeRig rig;
  rig.view.drawFrame();
  for (auto [x, y] : {std::pair{170, 40}, {630, 40}, {170, 360}, {630, 360}, {400, 40}, {170, 200}}) {
    EXPECT_EQ(rig.pixel(x, y), 7) << x << "," << y;
  }
  EXPECT_EQ(rig.pixel(400, 200), 0);
  EXPECT_EQ(rig.pixel(169, 40), 0);
}

TEST(DrawingViewScreen, HalvesRoundToEvenPixel) {
  ModeRig rig;
  // 171.5 is drawn at 172, 174.5 at 174.
  rig.view.segment(DrawingView::map(2, 0), DrawingView::map(2, 0), DrawingView::kBlue);
  rig.view.segment(DrawingView::map(6, 10), DrawingView::map(6, 10), DrawingView::kGreen);
  EXPECT_EQ(rig.pixel(172, 360), 1);
  EXPECT_EQ(rig.pixel(171, 360), 0);
  EXPECT_EQ(rig.pixel(174, 352), 4);  // 360 - 7.5 = 352.5 goes to 352
  EXPECT_EQ(rig.pixel(175, 352), 0);
  EXPECT_EQ(rig.countColour(1), 1);
  EXPECT_EQ(rig.countColour(4), 1);
}

TEST(DrawingViewScreen, OutsideTheFrameAndPastTheEdge) {
  ModeRig rig;
  // Left of and below the frame: nothing clips at the frame.
  rig.view.segment(DrawingView::map(-10, -10), DrawingView::map(-10, -10), DrawingView::kBlue);
  EXPECT_EQ(rig.pixel(162, 368), 1);
  // Past the left edge: cut there, the visible part drawn.
  rig.view.segment(DrawingView::map(0, 100), DrawingView::map(-1000, 100), DrawingView::kGreen);
  EXPECT_EQ(rig.pixel(0, 285), 4);
  EXPECT_EQ(rig.pixel(170, 285), 4);
  EXPECT_EQ(rig.pixel(171, 285), 0);
  // The default colour is the foreground, white.
  rig.view.segment({10, 10}, {12, 10}, DrawingView::kDefault);
  EXPECT_EQ(rig.pixel(11, 10), 7);
}

TEST(DrawingViewScreen, HugeAndNonFiniteEndsAreSafe) {
  ModeRig rig;
  const float big = std::numeric_limits<float>::max();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A horizontal line from a far end keeps its direction.
  rig.view.segment({-big, 100}, {100, 100}, DrawingView::kBlue);
  EXPECT_EQ(rig.pixel(0, 100), 1);
  EXPECT_EQ(rig.pixel(100, 100), 1);
  EXPECT_EQ(rig.pixel(101, 100), 0);
  // Diagonals towards and from a far end keep their slope on the screen.
  rig.view.segment({300, 200}, {1e30f, 1e30f}, DrawingView::kGreen);
  EXPECT_EQ(rig.pixel(350, 250), 4);
  EXPECT_EQ(rig.pixel(399, 299), 4);
  rig.view.segment({-1e30f, -1e30f}, {300, 200}, DrawingView::kGreen);
  EXPECT_EQ(rig.pixel(250, 150), 4);
  EXPECT_EQ(rig.pixel(101, 1), 4);
  rig.view.segment({inf, 5}, {-inf, 5}, DrawingView::kBlue);
  EXPECT_EQ(rig.pixel(320, 5), 1);
  const int before = rig.countColour(1);
  rig.view.segment({nan, 5}, {10, 50}, DrawingView::kBlue);
  EXPECT_EQ(rig.countColour(1), before);
}

TEST(DrawingViewReadout, Forms) {
  struct Case {
    float v;
    const char* line;
  } cases[] = {
      {0, "X =      0"},
      {-0.0f, "X =      0"},
      {12345.4f, "X =  12345"},
      {12345.5f, "X =  12346"},
      {2.5f, "X =      3"},
      {-2.5f, "X =     -3"},
      {-12.7f, "X =    -13"},
      {0.49f, "X =      0"},
      {0.5f, "X =      1"},
      {0.7f, "X =      1"},
      {-0.3f, "X =     -0"},
      {-0.5f, "X =     -1"},
      {99999.5f, "X = 100000"},
      {-99999, "X = -99999"},
      {999999, "X = 999999"},
      {999999.5f, "X = %1000000"},
      {-99999.5f, "X = %-100000"},
      {-123456, "X = %-123456"},
      {1234567, "X = %1234567"},
      {1e9f, "X = %1000000000"},
      {-999999936.0f, "X = %-999999936"},
      {123456789.0f, "X = %123456792"},
      {1e10f, "X = % 10000E+06"},
      {-1e10f, "X = %-10000E+06"},
      {12345678901.0f, "X = % 12346E+06"},
      {99999600000.0f, "X = % 10000E+07"},
      {std::numeric_limits<float>::max(), "X = % 34028E+34"},
      {-std::numeric_limits<float>::max(), "X = %-34028E+34"},
      {std::numeric_limits<float>::infinity(), "X = % INF"},
      {-std::numeric_limits<float>::infinity(), "X = %-INF"},
      {std::numeric_limits<float>::quiet_NaN(), "X = % NAN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DrawingView::readoutLine('X', c.v), c.line) << c.v;
  }
  EXPECT_EQ(DrawingView::readoutLine('Y', -12.7f), "Y =    -13");
}

TEST(DrawingViewReadout, StatusAndReadoutRows) {
  ModeRig rig;
  rig.view.status(texts().status_closed);
  rig.view.readout(6170, -25);
  EXPECT_EQ(rig.screen.rowText(10).substr(0, 6), texts().status_closed);
  EXPECT_EQ(rig.row(11), "X =   6170");
  EXPECT_EQ(rig.row(12), "Y =    -25");
  EXPECT_EQ(rig.screen.cursorRow(), 13);
  EXPECT_EQ(rig.screen.cursorColumn(), 1);
}

TEST(DrawingViewReadout, ShorterValueLeavesNoStaleDigits) {
  ModeRig rig;
  rig.view.readout(-10000000000.0f, 2000000);  // "X = %-10000E+06", "Y = %2000000"
  rig.view.readout(600000, 5);
  EXPECT_EQ(rig.row(11), "X = 600000");
  EXPECT_EQ(rig.row(12), "Y =      5");
}

TEST(DrawingViewReadout, RowsShowTheFormsAndStayOnRepeats) {
  // Every form on the screen, shown again unchanged, and the cursor where
  // printing leaves it: the short forms are built in place, the others by
  // readoutLine.
  const float values[] = {0,         -0.0f,     0.4f,      0.5f,      -0.3f,     2.5f,      -2.5f,
                          999999.4f, 999999.5f, -99999.4f, -99999.5f, 123456,    -12345.6f, 1e7f,
                          -1e10f,    INFINITY,  -INFINITY, NAN,       6170.5f,   -6170.5f};
  ModeRig rig;
  for (float x : values) {
    for (int twice = 0; twice < 2; ++twice) {
      rig.view.readout(x, -x);
      std::string want = DrawingView::readoutLine('X', x);
      want.resize(DrawingView::kReadoutWidth, ' ');
      EXPECT_EQ(rig.screen.rowText(11).substr(0, DrawingView::kReadoutWidth), want) << x;
      want = DrawingView::readoutLine('Y', -x);
      want.resize(DrawingView::kReadoutWidth, ' ');
      EXPECT_EQ(rig.screen.rowText(12).substr(0, DrawingView::kReadoutWidth), want) << x;
      EXPECT_EQ(rig.screen.cursorRow(), 13);
      EXPECT_EQ(rig.screen.cursorColumn(), 1);
    }
  }
}

TEST(DrawingViewReadout, RepeatAfterTheRowWasOverwrittenPrintsAgain) {
  // The same read-out after something else changed its row (or the whole
  // text plane) must be printed again, not taken as still shown.
  const std::function<void(platform::ScreenModel&)> changes[] = {
      [](platform::ScreenModel& s) { s.clearText(); },
      [](platform::ScreenModel& s) {
        s.locate(11, 8);
        s.print("9");
      },
      [](platform::ScreenModel& s) {
        s.locate(10, 80);
        s.print(testsupport::sjis("連"));  // does not fit: wraps to row 11 and overwrites its first cells
      },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    ModeRig rig;
    rig.view.readout(6170, -25);
    changes[i](rig.screen);
    rig.view.readout(6170, -25);
    EXPECT_EQ(rig.row(11), "X =   6170") << i;
    EXPECT_EQ(rig.row(12), "Y =    -25") << i;
  }
}

}  // namespace
}  // namespace mirudan::modes
