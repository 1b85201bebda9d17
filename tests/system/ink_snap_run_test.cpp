// Ink snapping through the real binary: a pointer file presses near the
// corners, a line's end and blank paper of a rendered scan in line mode and
// traces its circle in curve mode with a wobbling hand; the DXF file holds
// the drawn positions, and with snapping off exactly the pointer's.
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

int run(const TempDir& dir, const std::string& settings, std::string& err) {
  testsupport::ShellResult r =
      shell("cd '" + dir.path() + "' && printf 'zu\\n1\\n5\\n' | env -u MIRUDAN_RECORD -u MIRUDAN_CALIBRATION "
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

}  // namespace
}  // namespace mirudan
