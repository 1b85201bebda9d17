// The sheet window's overlay: what the modes draw reaches it in millimetres
// with the station's colours, and a calibration's inverse takes the modes'
// sheet millimetres back to the tablet.
#include "platform/sheet/sheet_overlay.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "modes/curve_mode.h"
#include "modes/line_mode.h"
#include "modes/point_mode.h"
#include "support/mode_rig.h"

namespace mirudan {
namespace {

using platform::SheetOverlay;
using testsupport::ModeRun;

// Positions go in as tenths of a millimetre: 1234 comes out on the overlay as 123.4.
std::string rec(float x, float y, float code) { return testsupport::ScriptedPort::record(x, y, code); }

// Millimetres recovered from the view's pixels: within a few bits of a single.
void expectNear(SheetOverlay::Point p, float x, float y) {
  EXPECT_NEAR(p.x, x, 1e-3f);
  EXPECT_NEAR(p.y, y, 1e-3f);
}

// Runs a mode with an overlay attached to its view from construction, so nothing drawn during
// run() is missed. The view belongs to a base class that depends on Mode, and the compiler finds
// it only through this->.
template <class Mode>
struct Rig : ModeRun<Mode> {
  SheetOverlay overlay;
  Rig() { this->view.setOverlay(&overlay); }
};

// The overlay keeps every line in drawing order and merges none: the first blue segment has the
// same ends as the green one and is stored after it.
TEST(SheetOverlay, LineModeProvisionalThenFinished) {
  Rig<modes::LineMode> rig;
  ASSERT_TRUE(rig.run({rec(1000, 1000, 1), rec(3000, 1000, 1), rec(3000, 2500, 2), rec(0, 0, 4)}));
  const auto& lines = rig.overlay.lines();
  // The green provisional segment, then the chain's segments in blue.
  ASSERT_EQ(lines.size(), 3u);
  const std::uint8_t colours[] = {4, 1, 1};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].colour, colours[i]) << i;
    EXPECT_EQ(lines[i].shape, SheetOverlay::Shape::Segment) << i;
  }
  expectNear(lines[0].from, 100, 100);
  expectNear(lines[0].to, 300, 100);
  expectNear(lines[1].from, 100, 100);
  expectNear(lines[1].to, 300, 100);
  expectNear(lines[2].to, 300, 250);
}

// Only the middle of each arm is checked, so the cross may change its size without breaking this
// test.
TEST(SheetOverlay, PointCrossIsTwoArmsAboutThePoint) {
  Rig<modes::PointMode> rig;
  ASSERT_TRUE(rig.run({rec(1234, 400, 1), rec(0, 0, 4)}));
  const auto& lines = rig.overlay.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const SheetOverlay::Line& l : lines) {
    EXPECT_EQ(l.shape, SheetOverlay::Shape::CrossArm);
    EXPECT_EQ(l.colour, 7);  // the foreground colour
    EXPECT_NEAR((l.from.x + l.to.x) / 2, 123.4f, 1e-3f);
    EXPECT_NEAR((l.from.y + l.to.y) / 2, 40.0f, 1e-3f);
  }
  EXPECT_NE(lines[0].from.x, lines[0].to.x);  // the horizontal arm first
  // Exact equality: both ends of the vertical arm must get the very same x, not merely a close
  // one.
  EXPECT_EQ(lines[1].from.x, lines[1].to.x);
}

// Three positions, from (100, 100) to (120, 110), give two joined segments. The opening record at
// the origin and the two closing ones add no line.
TEST(SheetOverlay, CurveSegmentsInBlue) {
  Rig<modes::CurveMode> rig;
  rig.settings.interval = 5;
  ASSERT_TRUE(rig.run({rec(0, 0, 1), rec(1000, 1000, 1), rec(1100, 1000, 1), rec(1200, 1100, 1), rec(0, 0, 0),
                       rec(0, 0, 4)}));
  const auto& lines = rig.overlay.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const SheetOverlay::Line& l : lines) EXPECT_EQ(l.colour, 1);
  expectNear(lines[0].from, 100, 100);
  expectNear(lines[0].to, 110, 100);
  expectNear(lines[1].to, 120, 110);
}

// The lines start at x = 0, 1 and 2, so the one left after eraseLast(2) shows that the newest go
// first. Asking for more than there are empties the list.
TEST(SheetOverlay, EraseLastAndVersion) {
  SheetOverlay o;
  const std::uint64_t v0 = o.version();
  for (int i = 0; i < 3; ++i) o.line({{static_cast<float>(i), 0}, {1, 1}, 1, SheetOverlay::Shape::Segment});
  EXPECT_GT(o.version(), v0);
  o.eraseLast(2);
  ASSERT_EQ(o.lines().size(), 1u);
  EXPECT_EQ(o.lines()[0].from.x, 0);
  const std::uint64_t v1 = o.version();
  o.eraseLast(0);
  EXPECT_EQ(o.version(), v1) << "nothing taken back, nothing to redraw";
  o.eraseLast(5);
  EXPECT_TRUE(o.lines().empty());
}

// The nine numbers are a 3 by 3 matrix, row by row, taking tablet to drawing with a division by w.
// For the projective case at (250, 120), w = 0.0025 - 0.0024 + 1 = 1.0001, so x = 254.2 / 1.0001,
// about 254.175.
TEST(SheetOverlay, CalibrationMapsBothWays) {
  struct Case {
    const char* what;
    std::array<double, 9> h;
  } cases[] = {
      {"shift and turn", {std::cos(0.1), -std::sin(0.1), 12.5, std::sin(0.1), std::cos(0.1), -3, 0, 0, 1}},
      {"affine stretch", {1.01, 0.02, 5, -0.01, 0.98, 7, 0, 0, 1}},
      {"projective", {1.0, 0.01, 3, 0.02, 1.0, -4, 1e-5, -2e-5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetOverlay o;
    ASSERT_TRUE(o.setCalibration(c.h));
    EXPECT_TRUE(o.calibrated());
    for (auto [tx, ty] : {std::pair{0.0, 0.0}, {250.0, 120.0}, {841.0, 1189.0}}) {
      double dx, dy, bx, by;
      ASSERT_TRUE(o.toDrawing(tx, ty, dx, dy));
      const double w = c.h[6] * tx + c.h[7] * ty + c.h[8];
      EXPECT_NEAR(dx, (c.h[0] * tx + c.h[1] * ty + c.h[2]) / w, 1e-9);
      EXPECT_NEAR(dy, (c.h[3] * tx + c.h[4] * ty + c.h[5]) / w, 1e-9);
      ASSERT_TRUE(o.toTablet(dx, dy, bx, by));
      // The way back carries the rounding of both mappings, and its tolerance is wider than the
      // one for the way out.
      EXPECT_NEAR(bx, tx, 1e-7);
      EXPECT_NEAR(by, ty, 1e-7);
    }
  }
}

// The second row is twice the first, so the matrix has no inverse. After the refusal the overlay
// still maps, leaving positions exactly as they are.
TEST(SheetOverlay, SingularCalibrationIsRefused) {
  SheetOverlay o;
  EXPECT_FALSE(o.setCalibration({1, 2, 0, 2, 4, 0, 0, 0, 1}));
  EXPECT_FALSE(o.calibrated());
  double x, y;
  ASSERT_TRUE(o.toTablet(3, 4, x, y));
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
}

}  // namespace
}  // namespace mirudan
