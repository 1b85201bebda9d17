// Ink snapping on rendered scans with known centrelines: presses near a
// line, a corner, a crossing, a circle, a line's end and on blank paper, and
// a traced stroke followed across a crossing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "render/line_work.h"
#include "snap/grey_patch.h"
#include "snap/ink_snap.h"

namespace {

namespace snap = mirudan::snap;
using mirudan::linework::Codec;
using mirudan::linework::Drawing;
using mirudan::linework::Vec;

constexpr double kRadius = 10.0;
constexpr int kSize = 200;
const Vec kCentre{100, 100};

Vec towards(double degrees, double length, Vec from = kCentre) {
  const double a = degrees * M_PI / 180;
  return {from.x + length * std::cos(a), from.y + length * std::sin(a)};
}

// A 300 dpi scan of `drawing` with a 0.35 mm pen, blurred and noisy.
cv::Mat scanOf(const Drawing& drawing, Codec codec = Codec::Png, double widthPx = 0.35 / 25.4 * 300,
               double blur = 1.0, unsigned seed = 1, int size = kSize) {
  mirudan::linework::Ink ink;
  ink.seed = seed;
  ink.width = widthPx;
  ink.blur = blur;
  ink.noise = 10;
  return mirudan::linework::throughCodec(mirudan::linework::render(drawing, size, size, ink), codec);
}

snap::GreyPatch patchAt(const cv::Mat& image, Vec raw) {
  const snap::PatchWindow w = snap::patchWindow({raw.x, raw.y}, kRadius, image.cols, image.rows);
  snap::GreyPatch patch{w.col0, w.row0, w.width, w.height, {}};
  for (int r = 0; r < w.height; ++r) {
    const std::uint8_t* row = image.ptr<std::uint8_t>(static_cast<int>(w.row0) + r) + w.col0;
    patch.grey.insert(patch.grey.end(), row, row + w.width);
  }
  return patch;
}

struct PressCase {
  std::string name;
  std::function<Drawing()> drawing;
  Vec raw;
  std::optional<Vec> landsOn;    // a point it must land on; else the nearest centreline
  snap::SnapKind kind;
  double tolerance;              // pixels
  Codec codec = Codec::Png;
  double widthPx = 0.35 / 25.4 * 300;  // the pen's width
};

// A case is shown by its name in the test list, not as a dump of its bytes.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class InkPress : public ::testing::TestWithParam<PressCase> {};

TEST_P(InkPress, LandsOnTheCentreline) {
  const PressCase& c = GetParam();
  const Drawing drawing = c.drawing().turned(3.0 * M_PI / 180, kCentre);
  const cv::Mat image = scanOf(drawing, c.codec, c.widthPx);
  const auto got = snap::snapPress(patchAt(image, c.raw), {c.raw.x, c.raw.y}, kRadius);
  ASSERT_TRUE(got.has_value());
  const Vec at{got->at.u, got->at.v};
  const Vec truth = c.landsOn ? Drawing(c.drawing()).turned(0, kCentre).nearest(*c.landsOn) : drawing.nearest(at);
  // A point given in the drawing's own frame turns with the sheet.
  Vec expected = truth;
  if (c.landsOn) {
    const double a = 3.0 * M_PI / 180;
    const double x = c.landsOn->x - kCentre.x, y = c.landsOn->y - kCentre.y;
    expected = {kCentre.x + std::cos(a) * x - std::sin(a) * y, kCentre.y + std::sin(a) * x + std::cos(a) * y};
  }
  EXPECT_NEAR(std::hypot(at.x - expected.x, at.y - expected.y), 0.0, c.tolerance)
      << "landed at " << at.x << ", " << at.y << "; expected " << expected.x << ", " << expected.y;
  EXPECT_EQ(got->kind, c.kind);
}

Drawing lineThrough() {
  Drawing d;
  d.line(towards(200, 90), towards(20, 90));
  return d;
}
Drawing rightCorner() {
  Drawing d;
  d.polyline({towards(10, 90), kCentre, towards(100, 90)});
  return d;
}
Drawing acuteCorner() {
  Drawing d;
  d.polyline({towards(-20, 90), kCentre, towards(25, 90)});
  return d;
}
Drawing narrowCorner() {
  Drawing d;
  d.polyline({towards(-15, 90), kCentre, towards(25, 90)});
  return d;
}
Drawing tJunction() {
  Drawing d;
  d.line(towards(190, 90), towards(10, 90));
  d.line(kCentre, towards(100, 90));
  return d;
}
Drawing crossing() {
  Drawing d;
  d.line(towards(190, 90), towards(10, 90));
  d.line(towards(250, 90), towards(70, 90));
  return d;
}
Drawing circle() {
  // 10 mm radius at 300 dpi, its left side through the middle.
  Drawing d;
  d.circle({kCentre.x + 118.1, kCentre.y}, 118.1);
  return d;
}
Drawing smallRectangle() {
  // 40 x 28 px: its corners' arms end within the ring of the wider search.
  Drawing d;
  d.polyline({kCentre, {kCentre.x + 40, kCentre.y}, {kCentre.x + 40, kCentre.y + 28}, {kCentre.x, kCentre.y + 28},
              kCentre});
  return d;
}
Drawing smallCircle() {
  // 2 mm radius at 300 dpi: the stroke bends away from the tangent within a
  // few widths, which is no line's end.
  Drawing d;
  d.circle({kCentre.x + 23.6, kCentre.y}, 23.6);
  return d;
}
Drawing lineEnd() {
  Drawing d;
  d.line(towards(200, 90), kCentre);
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, InkPress,
    ::testing::Values(PressCase{"Line", lineThrough, towards(110, 3.5), std::nullopt, snap::SnapKind::Centreline, 0.15},
                      PressCase{"RightCorner", rightCorner, towards(230, 3.5), kCentre, snap::SnapKind::Junction, 0.3},
                      PressCase{"RightCornerJpeg", rightCorner, towards(40, 3.0), kCentre, snap::SnapKind::Junction,
                                0.3, Codec::Jpeg75},
                      PressCase{"AcuteCorner", acuteCorner, towards(180, 3.0), kCentre, snap::SnapKind::Junction, 0.3},
                      PressCase{"Crossing", crossing, towards(130, 3.5), kCentre, snap::SnapKind::Junction, 0.3},
                      PressCase{"CrossingJpeg", crossing, towards(-60, 3.0), kCentre, snap::SnapKind::Junction, 0.3,
                                Codec::Jpeg75},
                      // A 0.5 mm pen at 600 dpi: the arms' ink merges over some
                      // 20 px from the corner, beyond the radius.
                      PressCase{"WideAcuteCorner", narrowCorner, towards(200, 3.5), kCentre,
                                snap::SnapKind::Junction, 0.3, Codec::Png, 0.5 / 25.4 * 600},
                      PressCase{"SmallRectangleCorner", smallRectangle, towards(200, 3.0), kCentre,
                                snap::SnapKind::Junction, 0.3},
                      PressCase{"TJunction", tJunction, towards(60, 3.5), kCentre, snap::SnapKind::Junction, 0.3},
                      PressCase{"CircleOutside", circle, {kCentre.x - 3.5, kCentre.y + 20}, std::nullopt,
                                snap::SnapKind::Centreline, 0.15},
                      PressCase{"CircleInside", circle, {kCentre.x + 3.0, kCentre.y - 30}, std::nullopt,
                                snap::SnapKind::Centreline, 0.15},
                      PressCase{"LineEnd", lineEnd, towards(15, 4.0), kCentre, snap::SnapKind::End, 0.2}),
    [](const ::testing::TestParamInfo<PressCase>& param) { return param.param.name; });

// Presses all round a circle of 2 mm radius at 300 dpi, 3 px outside and
// inside it: the stroke bends away from its tangent within a few widths,
// which makes no line's end; each lands on the circle.
TEST(InkPressCurve, ATightCircleHasNoEnds) {
  const Drawing d = smallCircle();
  const cv::Mat image = scanOf(d);
  const Vec centre{kCentre.x + 23.6, kCentre.y};
  for (int k = 0; k < 24; ++k) {
    const double a = 2 * M_PI * k / 24;
    const double r = 23.6 + (k % 2 ? 3.0 : -3.0);
    const Vec raw{centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
    const auto got = snap::snapPress(patchAt(image, raw), {raw.x, raw.y}, kRadius);
    ASSERT_TRUE(got.has_value()) << "pressed at " << raw.x << ", " << raw.y;
    EXPECT_EQ(got->kind, snap::SnapKind::Centreline) << "pressed at " << raw.x << ", " << raw.y;
    EXPECT_LT(d.distance({got->at.u, got->at.v}), 0.4) << "pressed at " << raw.x << ", " << raw.y;
  }
}

TEST(InkPressBlank, NoInkWithinTheRadiusLeavesThePress) {
  const cv::Mat image = scanOf(lineThrough().turned(0.05, kCentre));
  for (const Vec raw : {Vec{100, 40}, Vec{100, 160}, Vec{100, 100 - kRadius - 4}, Vec{5, 5}}) {
    EXPECT_FALSE(snap::snapPress(patchAt(image, raw), {raw.x, raw.y}, kRadius).has_value())
        << "pressed at " << raw.x << ", " << raw.y;
  }
}

TEST(InkPressBlank, PaperOnlyPatchLeavesThePress) {
  snap::GreyPatch patch{0, 0, 60, 60, std::vector<std::uint8_t>(3600, 230)};
  EXPECT_FALSE(snap::snapPress(patch, {30, 30}, kRadius).has_value());
  // A patch too small to hold any stroke.
  snap::GreyPatch tiny{0, 0, 2, 2, {0, 0, 0, 0}};
  EXPECT_FALSE(snap::snapPress(tiny, {1, 1}, kRadius).has_value());
}

TEST(InkPressWindow, PatchWindowIsClippedToTheImage) {
  const snap::PatchWindow inside = snap::patchWindow({100.5, 100.5}, 10, 1000, 1000);
  EXPECT_LE(inside.col0, 100 - 10);
  EXPECT_GE(inside.col0 + inside.width, 100 + 10);
  const snap::PatchWindow corner = snap::patchWindow({2, 3}, 10, 1000, 1000);
  EXPECT_EQ(corner.col0, 0);
  EXPECT_EQ(corner.row0, 0);
  const snap::PatchWindow off = snap::patchWindow({-500, -500}, 10, 1000, 1000);
  EXPECT_EQ(off.width * off.height, 0);
}

// A hand tracing one stroke across another with a wobble of +-3 px: every
// position drawn lands on the stroke traced, none on the other, and the
// stroke is kept through the crossing (few positions left raw). Where the
// traced stroke ends at the other (the stem of a T), the hand goes on a
// little past it.
struct CrossingCase {
  std::string name;
  Drawing followed;
  Drawing other;
  std::function<Vec(double)> hand;  // the traced centreline by arc length
  std::function<Vec(double)> across;  // its unit normal
  double length;
  double widthPx;  // the pen
  double tolerance;  // a drawn position's largest distance to the traced stroke
  double step = 1.5;  // pixels between streamed positions
  double phase = 0;  // of the wobble, wavelength 70 px
  double blur = 1.0;  // of the scan, pixels
  unsigned seed = 1;  // of its noise
  int size = kSize;  // its width and height
  bool ends = false;  // the traced stroke ends at the other
};
void PrintTo(const CrossingCase& c, std::ostream* os) { *os << c.name; }

class InkFollowCrossing : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(InkFollowCrossing, KeepsToTheStrokeTraced) {
  const CrossingCase& c = GetParam();
  Drawing both = c.followed;
  for (const auto& seg : c.other.segments()) both.line(seg.a, seg.b);
  for (const auto& arc : c.other.arcs()) both.arc(arc.centre, arc.radius, arc.from, arc.to);
  const cv::Mat image = scanOf(both, Codec::Png, c.widthPx, c.blur, c.seed, c.size);
  snap::StrokeFollower follower;
  int drawn = 0, steps = 0;
  for (double s = 0; s <= c.length; s += c.step) {
    const Vec on = c.hand(s);
    const Vec n = c.across(s);
    const double wobble = 3.0 * std::sin(2 * M_PI * s / 70 + c.phase);
    const Vec raw{on.x + n.x * wobble, on.y + n.y * wobble};
    const auto got = follower.step(patchAt(image, raw), {raw.x, raw.y}, kRadius);
    ++steps;
    if (!got) continue;
    ++drawn;
    const Vec at{got->u, got->v};
    EXPECT_LT(c.followed.distance(at), c.tolerance) << "at " << s << ": " << at.x << ", " << at.y;
    EXPECT_FALSE(c.followed.distance(at) > 1.5 && c.other.distance(at) < 1.0)
        << "onto the other stroke at " << s << ": " << at.x << ", " << at.y;
  }
  if (!c.ends) {
    EXPECT_GE(drawn, steps * 9 / 10);
  }
}

CrossingCase linesCrossed(std::string name, double degrees, double widthPx, double tolerance) {
  CrossingCase c;
  c.name = std::move(name);
  c.followed.line(towards(195, 90), towards(15, 90));
  c.other.line(towards(195 + degrees, 90), towards(15 + degrees, 90));
  c.hand = [](double s) { return towards(15, s - 70); };
  c.across = [](double) { return towards(105, 1.0, {0, 0}); };
  c.length = 140;
  c.widthPx = widthPx;
  c.tolerance = tolerance;
  return c;
}

// Lines of wide, much blurred ink (0.5 mm at 600 dpi, blur 1.5 px) crossed
// at 40 degrees, streamed every 0.25 mm, on a 260 px scan. The other's ink
// touches the traced one's from a few steps in, so that the few positions
// drawn before are all the follower's track of it; carried on over the
// crossing, the bend fitted to them took the follower 1.5 px off the
// stroke, onto the other's ink.
CrossingCase wideLinesCrossed() {
  CrossingCase c;
  c.name = "WideBlurredLinesAt40Degrees";
  const double turn = 0.034906585039886591 + 0.2;
  const Vec middle{130, 130};
  const Vec a = towards(turn * 180 / M_PI, 1.0, {0, 0});
  const Vec b = towards(turn * 180 / M_PI + 40, 1.0, {0, 0});
  c.followed.line({middle.x - 150 * a.x, middle.y - 150 * a.y}, {middle.x + 150 * a.x, middle.y + 150 * a.y});
  c.other.line({middle.x - 150 * b.x, middle.y - 150 * b.y}, {middle.x + 150 * b.x, middle.y + 150 * b.y});
  c.hand = [=](double s) { return Vec{middle.x + (s - 80) * a.x, middle.y + (s - 80) * a.y}; };
  c.across = [=](double) { return Vec{-a.y, a.x}; };
  c.length = 160;
  c.widthPx = 0.5 / 25.4 * 600;
  c.tolerance = 1.5;
  c.step = 0.25 / 25.4 * 600;
  c.phase = 5.0415631118017306;
  c.blur = 1.5;
  c.seed = 118826;
  c.size = 260;
  return c;
}

// A 10 mm circle at 600 dpi (wide ink: 0.35 mm is 8.3 px) through the
// middle, crossed there by a line at 60 degrees to its tangent, or by a 25 mm
// circle at 35 degrees, streamed about every 0.25 mm (the 50-record stream at
// 12.5 mm/s). Over the two circles the follower once went onto the other a
// step after the crossing.
CrossingCase circleCrossed(std::string name, bool byCircle) {
  CrossingCase c;
  c.name = std::move(name);
  const double radius = 236.2;
  const Vec centre{kCentre.x - radius, kCentre.y};
  c.followed.circle(centre, radius);
  if (byCircle) {
    const double other = 590.0;  // 25 mm
    const double a = 35.0 * M_PI / 180;
    c.other.circle({kCentre.x - other * std::cos(a), kCentre.y - other * std::sin(a)}, other);
  } else {
    c.other.line(towards(150, 120), towards(-30, 120));
  }
  const double start = -80.0 / radius;
  c.hand = [=](double s) { return towards((start + s / radius) * 180 / M_PI, radius, centre); };
  c.across = [=](double s) { return towards((start + s / radius) * 180 / M_PI, 1.0, {0, 0}); };
  c.length = 160;
  c.widthPx = 0.35 / 25.4 * 600;
  c.tolerance = 1.0;
  c.step = 5.9;
  c.phase = 5.0;
  return c;
}

// The stem of a T traced to the bar, where it ends; the hand goes on past the
// bar's centreline by the radius.
CrossingCase stemToTheBar() {
  CrossingCase c;
  c.name = "StemToTheBar";
  c.followed.line(kCentre, towards(110, 90));
  c.other.line(towards(200, 90), towards(20, 90));
  c.hand = [](double s) { return towards(110, 80 - s); };
  c.across = [](double) { return towards(20, 1.0, {0, 0}); };
  c.length = 80 + kRadius;
  c.widthPx = 0.35 / 25.4 * 300;
  c.tolerance = 1.0;
  c.ends = true;
  return c;
}

INSTANTIATE_TEST_SUITE_P(Traces, InkFollowCrossing,
                         ::testing::Values(linesCrossed("LinesAtRightAngles", 90, 0.35 / 25.4 * 300, 0.6),
                                           linesCrossed("LinesAt30Degrees", 30, 0.35 / 25.4 * 300, 1.0),
                                           circleCrossed("CircleCrossedByALine", false),
                                           circleCrossed("CirclesCrossed", true), wideLinesCrossed(),
                                           stemToTheBar()),
                         [](const ::testing::TestParamInfo<CrossingCase>& param) { return param.param.name; });

// Where the ink ends, the follower gives the raw position, and takes up the
// stroke again when the hand comes back to it.
TEST(InkFollow, LetsGoWhereTheInkEnds) {
  Drawing d;
  d.line(towards(180, 60), kCentre);
  const cv::Mat image = scanOf(d);
  snap::StrokeFollower follower;
  std::optional<snap::ScanPoint> last;
  for (double x = 45; x <= 130; x += 1.0) {
    const Vec raw{x, kCentre.y + 1.5};
    last = follower.step(patchAt(image, raw), {raw.x, raw.y}, kRadius);
    if (x < 95) {
      ASSERT_TRUE(last.has_value()) << "at " << x;
      EXPECT_NEAR(last->v, kCentre.y, 0.2);
    }
    if (x > 115) {
      EXPECT_FALSE(last.has_value()) << "at " << x;
    }
  }
  follower.reset();
  const Vec back{70, kCentre.y - 2};
  const auto again = follower.step(patchAt(image, back), {back.x, back.y}, kRadius);
  ASSERT_TRUE(again.has_value());
  EXPECT_NEAR(again->v, kCentre.y, 0.2);
}

// A hand drifting off the stroke by more than the radius.
TEST(InkFollow, LetsGoWhenTheHandLeavesTheStroke) {
  Drawing d;
  d.line({10, kCentre.y}, {190, kCentre.y});
  const cv::Mat image = scanOf(d);
  snap::StrokeFollower follower;
  for (double off = 0; off <= 20; off += 1.0) {
    const Vec raw{60 + 2 * off, kCentre.y + off};
    const auto got = follower.step(patchAt(image, raw), {raw.x, raw.y}, kRadius);
    if (off <= kRadius - 1) {
      ASSERT_TRUE(got.has_value()) << "off by " << off;
    } else if (off > kRadius + 3) {
      EXPECT_FALSE(got.has_value()) << "off by " << off;
    }
  }
}

}  // namespace
