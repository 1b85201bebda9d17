// Draws the scan the examples ship (examples/house.png, a house front with
// three trees and a path below, 600 x 400 pixels at 100 dpi) and the pointer
// file that traces it (examples/house.pointer): the house's outline in line
// mode, closed with button 2; button 3 and the trees as points with Z;
// button 3 and the path as a curve with Z held.
//
//   mirudan_example_scan DIRECTORY
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/scan/pointer_file.h"
#include "devices/scan/scan_writer.h"

using namespace mirudan::platform;

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 400;
constexpr double kDpi = 100;

struct Point {
  double u, v;
};

const std::vector<Point> kHouse = {{100, 350}, {100, 200}, {250, 100}, {400, 200}, {400, 350}};
const std::vector<Point> kTrees = {{480, 330}, {520, 290}, {560, 330}};

std::vector<Point> path() {
  std::vector<Point> points;
  for (double u = 60; u <= 540; u += 4) points.push_back({u, 380 + 8 * std::sin((u - 60) / 40)});
  return points;
}

double distanceToSegment(Point p, Point a, Point b) {
  const double du = b.u - a.u, dv = b.v - a.v;
  const double length2 = du * du + dv * dv;
  double t = length2 > 0 ? ((p.u - a.u) * du + (p.v - a.v) * dv) / length2 : 0;
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(p.u - (a.u + t * du), p.v - (a.v + t * dv));
}

// The ink's darkness at a pixel's centre: lines 2.5 pixels wide, the trees
// discs of 6 pixels, edges shaded over one pixel.
std::uint8_t greyAt(int col, int row) {
  const Point p{col + 0.5, row + 0.5};
  double d = 1e9;
  for (std::size_t i = 0; i < kHouse.size(); ++i) {
    d = std::fmin(d, distanceToSegment(p, kHouse[i], kHouse[(i + 1) % kHouse.size()]));
  }
  const std::vector<Point> curve = path();
  for (std::size_t i = 0; i + 1 < curve.size(); ++i) d = std::fmin(d, distanceToSegment(p, curve[i], curve[i + 1]));
  for (const Point& t : kTrees) d = std::fmin(d, std::hypot(p.u - t.u, p.v - t.v) - 4.75);
  const double ink = std::fmax(0, std::fmin(1, 1.75 - d));
  return static_cast<std::uint8_t>(std::lround(250 - 235 * ink));  // paper 250, ink 15
}

// The pointer file: each press held 40 ms, 300 ms between presses.
std::string pointerText() {
  std::string text =
      "# The pointer tracing examples/house.png (100 dpi): the house in line mode,\n"
      "# the trees in point mode, the path in curve mode. MS U V BUTTONS.\n";
  std::int64_t ms = 0;
  auto event = [&](Point p, unsigned buttons) { text += pointerLine({ms, p.u, p.v, buttons}); };
  auto press = [&](Point p, unsigned button) {
    ms += 300;
    event(p, 0);
    ms += 10;
    event(p, button);
    ms += 40;
    event(p, 0);
  };
  for (const Point& p : kHouse) press(p, kButtonZ);
  press(kHouse.front(), kButton2);  // closes the outline back to its first point
  press(kTrees.front(), kButton3);  // point mode
  for (const Point& p : kTrees) press(p, kButtonZ);
  const std::vector<Point> curve = path();
  press(curve.front(), kButton3);  // curve mode
  ms += 300;
  event(curve.front(), 0);
  for (const Point& p : curve) {
    ms += 10;
    event(p, kButtonZ);
  }
  ms += 10;
  event(curve.back(), 0);
  ms += 100;
  event(curve.back(), 0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mirudan_example_scan DIRECTORY\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::string why;
  ScanFormat format;
  format.dpi = kDpi;
  if (!writeScan(dir + "/house.png", kWidth, kHeight, format,
                 [](std::int64_t row, std::span<std::uint8_t> grey) {
                   for (int c = 0; c < kWidth; ++c) grey[static_cast<std::size_t>(c)] = greyAt(c, static_cast<int>(row));
                 },
                 why)) {
    std::fprintf(stderr, "%s/house.png: %s\n", dir.c_str(), why.c_str());
    return 1;
  }
  const std::string pointer = dir + "/house.pointer";
  std::FILE* f = std::fopen(pointer.c_str(), "wb");
  const std::string text = pointerText();
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "%s: cannot be written\n", pointer.c_str());
    return 1;
  }
  return 0;
}
