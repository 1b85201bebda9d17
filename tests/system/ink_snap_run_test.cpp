// Ink snapping through the real binary: a pointer file presses near the
// corners, a line's end and blank paper of a rendered scan in line mode and
// traces its circle in curve mode with a wobbling hand; the DXF file holds
// the drawn positions, and with snapping off exactly the pointer's. A second
// scan has two circles crossing, one traced over the crossing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "devices/scan/scan_writer.h"
#include "render/line_work.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using linework::Vec;
using testsupport::readFile;
using testsupport::shell;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr int kWidth = 900, kHeight = 500;
constexpr double kDpi = 300;
constexpr double kTurn = 2.0 * M_PI / 180;  // the sheet lies 2 degrees askew
const Vec kMiddle{kWidth / 2.0, kHeight / 2.0};

Vec turned(Vec p) {
  const double c = std::cos(kTurn), s = std::sin(kTurn);
  const double x = p.x - kMiddle.x, y = p.y - kMiddle.y;
  return {kMiddle.x + c * x - s * y, kMiddle.y + s * x + c * y};
}

// The drawing in the sheet's own frame: a rectangle, a line ending at
// (400, 420), a circle of 10 mm radius around (650, 250).
const Vec kCorners[] = {{100, 100}, {400, 100}, {400, 300}, {100, 300}};
const Vec kLineEnd{400, 420};
const Vec kCircleCentre{650, 250};
const double kCircleRadius = 10 / 25.4 * kDpi;

linework::Drawing drawing() {
  linework::Drawing d;
  d.polyline({kCorners[0], kCorners[1], kCorners[2], kCorners[3], kCorners[0]});
  d.line({100, 420}, kLineEnd);
  d.circle(kCircleCentre, kCircleRadius);
  return d.turned(kTurn, kMiddle);
}

// The scan: a 0.35 mm pen, blurred, with grey noise, as a 300 dpi PNG.
std::string drawScan(const TempDir& dir) {
  linework::Ink ink;
  ink.width = 0.35 / 25.4 * kDpi;
  ink.blur = 1.0;
  ink.noise = 10;
  const cv::Mat grey = linework::render(drawing(), kWidth, kHeight, ink);
  const std::string path = dir.file("sheet.png");
  std::string why;
  EXPECT_TRUE(platform::writeScan(
      path, kWidth, kHeight, {platform::ScanFormat::Kind::Png, kDpi},
      [&](std::int64_t row, std::span<std::uint8_t> out) {
        const std::uint8_t* in = grey.ptr<std::uint8_t>(static_cast<int>(row));
        std::copy(in, in + kWidth, out.begin());
      },
      why))
      << why;
  return path;
}

// A scan position in the DXF's millimetres (scale 1/1).
Vec millimetres(Vec p) { return {p.x / kDpi * 25.4, (kHeight - p.y) / kDpi * 25.4}; }
double pixelsBetween(Vec mm, Vec scan) {
  const Vec m = millimetres(scan);
  return std::hypot(mm.x - m.x, mm.y - m.y) / 25.4 * kDpi;
}

std::vector<Vec> positionsOf(const std::string& dxf) {
  std::istringstream in(dxf);
  std::string code, value;
  std::vector<Vec> out;
  double x = 0;
  while (std::getline(in, code) && std::getline(in, value)) {
    if (code == " 10 \r" || code == " 11 \r") x = std::stod(value);
    if (code == " 20 \r" || code == " 21 \r") out.push_back({x, std::stod(value)});
  }
  return out;
}

int run(const TempDir& dir, const std::string& settings, std::string& err, const std::string& interval = "5") {
  testsupport::ShellResult r =
      shell("cd '" + dir.path() + "' && printf 'zu\\n1\\n" + interval + "\\n' | env -u MIRUDAN_RECORD -u MIRUDAN_CALIBRATION "
            "-u MIRUDAN_SNAP -u MIRUDAN_SNAP_RADIUS MIRUDAN_DISPLAY=none " + settings + " '" + MIRUDAN_BINARY +
            "' txt 2>stderr");
  err = readFile(dir.file("stderr"));
  return r.status;
}

struct Target {
  Vec press;   // where the pointer presses (the sheet's own frame)
  Vec truth;   // where it must land
  double tolerance;  // scan pixels
};

// Line mode: three corners and the line's end pressed a few pixels off, then
// a press on blank paper ending the chain (button 1).
const Target kPresses[] = {
    {{103, 98}, kCorners[0], 0.3},
    {{397, 103.5}, kCorners[1], 0.3},
    {{402.5, 297}, kCorners[2], 0.3},
    {{403, 421.5}, kLineEnd, 0.2},
};
const Vec kBlank{520, 60};

// The pointer file: the presses, two presses of button 3 (line mode to
// point mode to curve mode), and the circle traced once round holding Z
// with a wobble of +-3 px across it.
std::string pointerFile() {
  std::string out;
  char line[128];
  long ms = 0;
  // Three decimals, trailing zeros dropped, as the pointer record writes.
  auto decimal = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string t = text;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
  };
  auto event = [&](Vec p, const char* buttons) {
    std::snprintf(line, sizeof line, "%ld %s %s %s\n", ms, decimal(p.x).c_str(), decimal(p.y).c_str(), buttons);
    out += line;
    ms += 10;
  };
  for (const Target& t : kPresses) {
    event(turned(t.press), "-");
    event(turned(t.press), "Z");
    event(turned(t.press), "-");
  }
  event(turned(kBlank), "1");
  event(turned(kBlank), "-");
  for (int i = 0; i < 2; ++i) {
    event({20, 20}, "3");
    event({20, 20}, "-");
  }
  const int steps = 400;
  for (int i = 0; i <= steps; ++i) {
    const double a = 2 * M_PI * i / steps;
    const double r = kCircleRadius + 3 * std::sin(7 * a);
    event(turned({kCircleCentre.x + r * std::cos(a), kCircleCentre.y + r * std::sin(a)}), "Z");
  }
  event(turned({kCircleCentre.x + kCircleRadius + 20, kCircleCentre.y}), "-");
  return out;
}

TEST(InkSnapRun, PressesAndTheTracedCircleLandOnTheInk) {
  TempDir dir;
  const std::string scan = drawScan(dir);
  const std::string pointer = pointerFile();
  writeFile(dir.file("trace.pointer"), pointer);
  std::string err;
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan +
                         " MIRUDAN_POINTER=trace.pointer MIRUDAN_SNAP=ink MIRUDAN_POINTER_RECORD=copy.pointer",
                err),
            0)
      << err;
  const std::vector<Vec> got = positionsOf(readFile(dir.file("zu.DXF")));
  ASSERT_FALSE(got.empty());
  // The pointer record keeps the pointer's own positions.
  EXPECT_EQ(readFile(dir.file("copy.pointer")), pointer);

  auto nearest = [&](Vec truth) {
    double best = 1e9;
    for (const Vec& p : got) best = std::min(best, pixelsBetween(p, truth));
    return best;
  };
  for (const Target& t : kPresses) {
    EXPECT_LT(nearest(turned(t.truth)), t.tolerance) << "press at " << t.press.x << ", " << t.press.y;
  }
  // No ink within the radius: the press stays where it was, to 0.001 mm.
  EXPECT_LT(nearest(turned(kBlank)) / kDpi * 25.4, 0.001);

  // The curve's vertices: every position away from the chain lies on the
  // circle.
  const linework::Drawing d = drawing();
  const Vec centre = turned(kCircleCentre);
  double sum2 = 0, worst = 0;
  int vertices = 0;
  for (const Vec& p : got) {
    const Vec scanAt{p.x / 25.4 * kDpi, kHeight - p.y / 25.4 * kDpi};
    if (std::hypot(scanAt.x - centre.x, scanAt.y - centre.y) > kCircleRadius + 15) continue;
    const double off = std::abs(std::hypot(scanAt.x - centre.x, scanAt.y - centre.y) - kCircleRadius);
    sum2 += off * off;
    worst = std::max(worst, off);
    ++vertices;
  }
  EXPECT_GT(vertices, 10);
  EXPECT_LT(std::sqrt(sum2 / vertices), 0.2);
  EXPECT_LT(worst, 0.6);
}

// With snapping off, set or not, the records are the pointer's own: the
// DXF files are the same, and the presses are where the pointer pressed.
TEST(InkSnapRun, SnappingOffGivesThePointersPositions) {
  TempDir dir;
  const std::string scan = drawScan(dir);
  writeFile(dir.file("trace.pointer"), pointerFile());
  std::string err;
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan + " MIRUDAN_POINTER=trace.pointer", err), 0) << err;
  const std::string unset = readFile(dir.file("zu.DXF"));
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan + " MIRUDAN_POINTER=trace.pointer MIRUDAN_SNAP=off", err), 0)
      << err;
  EXPECT_EQ(readFile(dir.file("zu.DXF")), unset);
  const std::vector<Vec> got = positionsOf(unset);
  for (const Target& t : kPresses) {
    double best = 1e9;
    for (const Vec& p : got) best = std::min(best, pixelsBetween(p, turned(t.press)));
    EXPECT_LT(best / kDpi * 25.4, 0.001) << "press at " << t.press.x << ", " << t.press.y;
  }
}

// The radius: 2 screen pixels reach none of the presses 3 to 4 pixels off,
// so they stay where the pointer pressed.
TEST(InkSnapRun, ASmallRadiusLeavesPressesFartherOff) {
  TempDir dir;
  const std::string scan = drawScan(dir);
  writeFile(dir.file("trace.pointer"), pointerFile());
  std::string err;
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan +
                         " MIRUDAN_POINTER=trace.pointer MIRUDAN_SNAP=ink MIRUDAN_SNAP_RADIUS=1",
                err),
            0)
      << err;
  const std::vector<Vec> got = positionsOf(readFile(dir.file("zu.DXF")));
  double best = 1e9;
  for (const Vec& p : got) best = std::min(best, pixelsBetween(p, turned(kPresses[1].press)));
  EXPECT_LT(best / kDpi * 25.4, 0.001);
}

// A 10 mm circle at 600 dpi in 0.35 mm ink (8.3 px wide), crossed at 35
// degrees by a 25 mm circle, traced in curve mode across the crossing with a
// wobble of +-3 px, a position every 5.9 px (about 0.25 mm, the 50-record
// stream at 12.5 mm/s), each a vertex at an interval of 0.2 mm: every vertex
// lies on the traced circle, none on the other.
TEST(InkSnapRun, ATracedCircleKeepsToItselfOverACrossingCircle) {
  constexpr int kSide = 200;
  constexpr double kFineDpi = 600;
  const Vec crossing{100, 100};
  const double radius = 236.2, otherRadius = 590.0, turn = 35.0 * M_PI / 180;
  const Vec centre{crossing.x - radius, crossing.y};
  linework::Drawing traced, other;
  traced.circle(centre, radius);
  other.circle({crossing.x - otherRadius * std::cos(turn), crossing.y - otherRadius * std::sin(turn)}, otherRadius);
  linework::Drawing both = traced;
  for (const auto& arc : other.arcs()) both.arc(arc.centre, arc.radius, arc.from, arc.to);
  linework::Ink ink;
  ink.width = 0.35 / 25.4 * kFineDpi;
  ink.blur = 1.0;
  ink.noise = 10;
  const cv::Mat grey = linework::render(both, kSide, kSide, ink);
  TempDir dir;
  const std::string scan = dir.file("crossing.png");
  std::string why;
  ASSERT_TRUE(platform::writeScan(
      scan, kSide, kSide, {platform::ScanFormat::Kind::Png, kFineDpi},
      [&](std::int64_t row, std::span<std::uint8_t> out) {
        const std::uint8_t* in = grey.ptr<std::uint8_t>(static_cast<int>(row));
        std::copy(in, in + kSide, out.begin());
      },
      why))
      << why;

  std::string pointer;
  long ms = 0;
  auto event = [&](Vec p, const char* buttons) {
    char line[96];
    std::snprintf(line, sizeof line, "%ld %.3f %.3f %s\n", ms, p.x, p.y, buttons);
    pointer += line;
    ms += 20;
  };
  for (int i = 0; i < 2; ++i) {
    event({20, 180}, "3");
    event({20, 180}, "-");
  }
  const double start = -80.0 / radius;
  Vec last;
  for (double s = 0; s <= 160; s += 5.9) {
    const double a = start + s / radius;
    const double r = radius + 3.0 * std::sin(2 * M_PI * s / 70 + 5.0);
    last = {centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
    event(last, "Z");
  }
  event(last, "-");
  writeFile(dir.file("trace.pointer"), pointer);
  std::string err;
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan + " MIRUDAN_POINTER=trace.pointer MIRUDAN_SNAP=ink", err, "0.2"), 0)
      << err;

  int vertices = 0;
  for (const Vec& mm : positionsOf(readFile(dir.file("zu.DXF")))) {
    const Vec at{mm.x / 25.4 * kFineDpi, kSide - mm.y / 25.4 * kFineDpi};
    if (at.x < 40) continue;  // the presses switching the mode
    ++vertices;
    EXPECT_LT(traced.distance(at), 1.0) << "vertex at " << at.x << ", " << at.y;
    EXPECT_FALSE(traced.distance(at) > 1.5 && other.distance(at) < 1.0)
        << "vertex on the other circle at " << at.x << ", " << at.y;
  }
  EXPECT_GE(vertices, 20);
}

}  // namespace
}  // namespace mirudan
