// The sheet window through the real binary, driven as a person would with
// xdotool under the X server the tests run with: a scan as the tablet, the
// wheel zooming in about the pointer, a middle-button drag panning, presses
// at known scan pixels, and the DXF holding the positions pressed; then
// BACKSPACE taking the elements back off the sheet window too; and a circle
// of a rendered scan traced roughly in curve mode with ink snapping on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devices/scan/scan_writer.h"
#include "digitizer/calibration_file.h"
#include "devices/window/sheet_view.h"
#include "render/line_work.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::TempDir;

std::string sh(const std::string& command) { return testsupport::shell(command).out; }

constexpr int kScanW = 1000, kScanH = 700;
constexpr double kDpi = 100;
constexpr int kStrip = 20;  // the status line below the sheet

// The numbers of a DXF group code in order ("10" gives every X1).
std::vector<double> groupValues(const std::string& dxf, const std::string& code) {
  std::vector<double> out;
  const std::string key = "\r\n" + code + " \r\n";
  for (std::size_t at = dxf.find(key); at != std::string::npos; at = dxf.find(key, at + 1)) {
    out.push_back(std::strtod(dxf.c_str() + at + key.size(), nullptr));
  }
  return out;
}

class SheetWindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!testsupport::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    // A drawing on grey paper: a frame and a cross, for the eye.
    std::string why;
    ASSERT_TRUE(platform::writeScan(
        scan_, kScanW, kScanH, {platform::ScanFormat::Kind::Png, kDpi},
        [](std::int64_t row, std::span<std::uint8_t> grey) {
          for (std::int64_t c = 0; c < kScanW; ++c) {
            const bool frame = (row >= 100 && row < 103) || (row >= 597 && row < 600) || (c >= 100 && c < 103) ||
                               (c >= 897 && c < 900);
            const bool inside = row >= 100 && row < 600 && c >= 100 && c < 900;
            grey[c] = frame && inside ? 30 : 235;
          }
        },
        why))
        << why;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // `args` empty: a digitizing run.
  void start(const std::string& args = "") {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(120);
      if (!std::freopen("err", "w", stderr)) _exit(122);
      setenv("MIRUDAN_DISPLAY", "window", 1);
      setenv("MIRUDAN_ZOOM", "1", 1);
      setenv("MIRUDAN_COM1", ("scan:" + scan_).c_str(), 1);
      setenv("XDG_CACHE_HOME", dir_.file("cache").c_str(), 1);
      unsetenv("MIRUDAN_SHEET");
      unsetenv("MIRUDAN_POINTER");
      if (snap_) {
        setenv("MIRUDAN_SNAP", "ink", 1);
      } else {
        unsetenv("MIRUDAN_SNAP");
      }
      unsetenv("MIRUDAN_SNAP_RADIUS");
      if (args.empty()) {
        execl(MIRUDAN_BINARY, MIRUDAN_BINARY, static_cast<char*>(nullptr));
      } else {
        execl(MIRUDAN_BINARY, MIRUDAN_BINARY, "--calibrate", args.c_str(), static_cast<char*>(nullptr));
      }
      _exit(121);
    }
    station_ = first(sh("xdotool search --sync --onlyvisible --name '^mirudan$'"));
    sheet_ = first(sh("xdotool search --sync --onlyvisible --name '^mirudan sheet'"));
    ASSERT_FALSE(station_.empty());
    ASSERT_FALSE(sheet_.empty());
    const std::string geometry = sh("xdotool getwindowgeometry --shell " + sheet_);
    const auto field = [&](const char* name) {
      return std::atoi(geometry.substr(geometry.find(name) + std::string(name).size()).c_str());
    };
    x_ = field("X=");
    y_ = field("Y=");
    w_ = field("WIDTH=");
    h_ = field("HEIGHT=");
    view_.setSheet(kScanW, kScanH);
    view_.setWindow(w_, h_ - kStrip);
  }

  static std::string first(const std::string& lines) { return lines.substr(0, lines.find('\n')); }

  void focus(const std::string& window) {
    sh("xdotool windowactivate --sync " + window + " 2>/dev/null || xdotool windowfocus --sync " + window);
    std::this_thread::sleep_for(100ms);
  }
  // The pointer at a point of the sheet window.
  void move(int px, int py) {
    sh("xdotool mousemove " + std::to_string(x_ + px) + " " + std::to_string(y_ + py));
    std::this_thread::sleep_for(60ms);
  }
  void key(const std::string& k) {
    sh("xdotool key " + k);
    std::this_thread::sleep_for(120ms);
  }
  void type(const std::string& text) {
    sh("xdotool type --delay 20 '" + text + "'");
    key("Return");
  }
  void wheelUp(int px, int py) {
    move(px, py);
    sh("xdotool click 4");
    std::this_thread::sleep_for(100ms);
    // The window takes the pointer's pixel by its middle.
    view_.zoomAt(std::sqrt(2.0), px + 0.5, py + 0.5);
  }
  // A drag with the middle button, in steps, as a hand moves.
  void pan(int fromX, int fromY, int dx, int dy) {
    move(fromX, fromY);
    sh("xdotool mousedown 2");
    std::this_thread::sleep_for(60ms);
    for (int i = 1; i <= 5; ++i) move(fromX + dx * i / 5, fromY + dy * i / 5);
    sh("xdotool mouseup 2");
    std::this_thread::sleep_for(100ms);
    view_.panBy(dx, dy);
  }

  // Where the window point of a scan pixel's middle lies, and the scan
  // position a press there gives.
  struct Target {
    int px, py;
    double u, v;
  };
  Target at(int col, int row) const {
    Target t;
    t.px = static_cast<int>(std::floor(view_.windowX(col + 0.5)));
    t.py = static_cast<int>(std::floor(view_.windowY(row + 0.5)));
    t.u = view_.scanU(t.px + 0.5);
    t.v = view_.scanV(t.py + 0.5);
    return t;
  }
  static double mmX(double u) { return u / kDpi * 25.4; }
  static double mmY(double v) { return (kScanH - v) / kDpi * 25.4; }

  int wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // How many pixels of the sheet window show a colour, from a screenshot.
  int pixelsWhere(bool (*wanted)(int r, int g, int b)) {
    const std::string raw = dir_.file("shot.rgb");
    sh("import -window " + sheet_ + " -depth 8 rgb:'" + raw + "' 2>/dev/null");
    const std::string px = readFile(raw);
    int n = 0;
    for (std::size_t i = 0; i + 2 < px.size(); i += 3) {
      const auto r = static_cast<unsigned char>(px[i]), g = static_cast<unsigned char>(px[i + 1]),
                 b = static_cast<unsigned char>(px[i + 2]);
      if (wanted(r, g, b)) ++n;
    }
    return n;
  }
  // The station's blue (the finished segments).
  int bluePixels() {
    return pixelsWhere([](int r, int g, int b) { return r < 60 && g < 60 && b > 200; });
  }
  // The station's green: the control point being typed.
  int greenPixels() {
    return pixelsWhere([](int r, int g, int b) { return r < 60 && g > 200 && b < 60; });
  }
  // White, which the grey paper never is: the control points' marks.
  int whitePixels() {
    return pixelsWhere([](int r, int g, int b) { return r == 255 && g == 255 && b == 255; });
  }

  TempDir dir_;
  const std::string scan_ = dir_.file("sheet.png");
  pid_t pid_ = -1;
  bool snap_ = false;  // MIRUDAN_SNAP=ink for the run
  std::string station_, sheet_;
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  platform::SheetView view_;
};

TEST_F(SheetWindowRun, PressesAfterZoomAndPanLandOnTheScanPixels) {
  start();
  focus(station_);
  type("zu");
  type("1");
  type("5");
  std::this_thread::sleep_for(300ms);
  focus(sheet_);

  // Two notches of the wheel about a point left of the middle, then a drag
  // of the sheet to the right and down.
  wheelUp(w_ * 2 / 5, h_ * 2 / 5);
  wheelUp(w_ * 2 / 5, h_ * 2 / 5);
  pan(w_ / 2, h_ / 2, 60, 40);
  ASSERT_GT(view_.scale(), 1.5) << "a scan pixel is more than a screen pixel, so the pixel is known";

  // Line mode: Z, Z and button 1 at three scan pixels of the view.
  const int cols[] = {static_cast<int>(view_.scanU(w_ * 0.3)), static_cast<int>(view_.scanU(w_ * 0.6)),
                      static_cast<int>(view_.scanU(w_ * 0.5))};
  const int rows[] = {static_cast<int>(view_.scanV(h_ * 0.3)), static_cast<int>(view_.scanV(h_ * 0.35)),
                      static_cast<int>(view_.scanV(h_ * 0.7))};
  std::vector<Target> pressed;
  for (int i = 0; i < 3; ++i) {
    const Target t = at(cols[i], rows[i]);
    ASSERT_EQ(static_cast<int>(std::floor(t.u)), cols[i]);
    ASSERT_EQ(static_cast<int>(std::floor(t.v)), rows[i]);
    pressed.push_back(t);
    move(t.px, t.py);
    if (i < 2) {
      sh("xdotool click 1");
      std::this_thread::sleep_for(120ms);
    } else {
      key("1");
    }
  }
  // Point mode: a point at a fourth pixel, pressed with the Z key.
  key("3");
  const Target p = at(static_cast<int>(view_.scanU(w_ * 0.7)), static_cast<int>(view_.scanV(h_ * 0.6)));
  move(p.px, p.py);
  key("z");
  std::this_thread::sleep_for(300ms);

  const std::string dxf = readFile(dir_.file("zu.DXF"));
  const std::vector<double> x1 = groupValues(dxf, " 10"), y1 = groupValues(dxf, " 20");
  const std::vector<double> x2 = groupValues(dxf, " 11"), y2 = groupValues(dxf, " 21");
  // The header's own points come first; the entities are the last ones.
  ASSERT_GE(x1.size(), 3u) << dxf;
  ASSERT_GE(x2.size(), 2u);
  const std::size_t first = x1.size() - 3;
  const double tolerance = 0.001;  // mm, at scale 1
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE("segment " + std::to_string(s));
    EXPECT_NEAR(x1[first + s], mmX(pressed[s].u), tolerance);
    EXPECT_NEAR(y1[first + s], mmY(pressed[s].v), tolerance);
    EXPECT_NEAR(x2[x2.size() - 2 + s], mmX(pressed[s + 1].u), tolerance);
    EXPECT_NEAR(y2[y2.size() - 2 + s], mmY(pressed[s + 1].v), tolerance);
  }
  EXPECT_NEAR(x1.back(), mmX(p.u), tolerance) << "the point";
  EXPECT_NEAR(y1.back(), mmY(p.v), tolerance);

  // A click off the sheet is no press: nothing more is written.
  move(2, 2);
  view_.fit();
  key("Home");
  move(1, h_ / 2);  // left of the fitted sheet when the window is wider than it
  if (view_.scanU(1.5) < 0) {
    sh("xdotool click 1");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(readFile(dir_.file("zu.DXF")), dxf);
  }

  key("F10");
  move(w_ / 2, h_ / 2);
  sh("xdotool click 1");  // the press after F10 ends the run and is not taken
  ASSERT_EQ(wait(10s), 0) << readFile(dir_.file("err"));
}

TEST_F(SheetWindowRun, TakeBackRedrawsTheSheetWindow) {
  if (!testsupport::haveProgram("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
  start();
  focus(station_);
  type("zu");
  type("1");
  type("5");
  std::this_thread::sleep_for(300ms);
  focus(sheet_);
  const std::string empty = readFile(dir_.file("zu.DXF"));
  const int before = bluePixels();
  // A closed triangle: Z, Z, then button 2 closes it in blue.
  move(w_ / 3, h_ / 3);
  sh("xdotool click 1");
  std::this_thread::sleep_for(120ms);
  move(w_ * 2 / 3, h_ / 3);
  sh("xdotool click 1");
  std::this_thread::sleep_for(120ms);
  move(w_ / 2, h_ * 2 / 3);
  key("2");
  std::this_thread::sleep_for(300ms);
  const int drawn = bluePixels();
  EXPECT_GT(drawn, before + 200) << "the triangle is drawn over the scan";
  // BACKSPACE as the right button: the triangle goes from the files and
  // from the sheet window.
  sh("xdotool click 3");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(bluePixels(), before);
  EXPECT_EQ(readFile(dir_.file("zu.DXF")), empty);
  key("F10");
  sh("xdotool click 1");
  ASSERT_EQ(wait(10s), 0) << readFile(dir_.file("err"));
}

// Curve mode with ink snapping on: the circle of a rendered scan (a 3 px pen,
// blurred, noisy) traced with the left button held and a hand wobbling
// +-3 px across it; every vertex of the DXF lies on the circle's centreline.
TEST_F(SheetWindowRun, ACircleTracedWithSnappingLiesOnTheInk) {
#ifndef __OPTIMIZE__
  // The hand keeps its pace, a position every 20 ms: without optimisation
  // (the sanitizer build) a snap takes longer than that, and the stream's
  // records fall behind the hand.
  GTEST_SKIP() << "needs an optimised build: the snapping keeps the stream's pace only there";
#endif
  const linework::Vec centre{500, 350};
  const double radius = 150;
  linework::Drawing circle;
  circle.circle(centre, radius);
  linework::Ink ink;
  ink.width = 3.0;
  const cv::Mat grey = linework::render(circle, kScanW, kScanH, ink);
  std::string why;
  ASSERT_TRUE(platform::writeScan(
      scan_, kScanW, kScanH, {platform::ScanFormat::Kind::Png, kDpi},
      [&](std::int64_t row, std::span<std::uint8_t> out) {
        const std::uint8_t* in = grey.ptr<std::uint8_t>(static_cast<int>(row));
        std::copy(in, in + kScanW, out.begin());
      },
      why))
      << why;
  snap_ = true;
  start();
  focus(station_);
  type("zu");
  type("1");
  type("1");  // a vertex every millimetre (4 scan pixels)
  std::this_thread::sleep_for(300ms);
  focus(sheet_);
  move(w_ / 10, h_ / 10);
  key("3");  // point mode
  key("3");  // curve mode

  // Once round, a position every 3 scan pixels and 20 ms (one a record), in
  // one run of xdotool so that the hand keeps its pace.
  auto windowPoint = [&](double a, double r) {
    const double u = centre.x + r * std::cos(a), v = centre.y + r * std::sin(a);
    return std::to_string(x_ + static_cast<int>(std::floor(view_.windowX(u)))) + " " +
           std::to_string(y_ + static_cast<int>(std::floor(view_.windowY(v))));
  };
  const int steps = static_cast<int>(2 * M_PI * radius / 3);
  std::string hand = "xdotool mousemove " + windowPoint(0, radius) + " sleep 0.1 mousedown 1";
  for (int i = 1; i <= steps; ++i) {
    const double a = 2 * M_PI * i / steps;
    hand += " mousemove " + windowPoint(a, radius + 3 * std::sin(2 * M_PI * radius * a / 70)) + " sleep 0.02";
  }
  sh(hand + " mouseup 1");
  std::this_thread::sleep_for(300ms);
  key("F10");
  move(w_ / 10, h_ / 10);
  sh("xdotool click 1");
  ASSERT_EQ(wait(10s), 0) << readFile(dir_.file("err"));

  const std::string dxf = readFile(dir_.file("zu.DXF"));
  const std::string entities = dxf.substr(dxf.find("ENTITIES"));
  std::vector<double> x = groupValues(entities, " 10"), y = groupValues(entities, " 20");
  const std::vector<double> x2 = groupValues(entities, " 11"), y2 = groupValues(entities, " 21");
  x.insert(x.end(), x2.begin(), x2.end());
  y.insert(y.end(), y2.begin(), y2.end());
  ASSERT_GT(x.size(), 100u) << "the curve's vertices";
  double sum2 = 0, worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double u = x[i] / 25.4 * kDpi, v = kScanH - y[i] / 25.4 * kDpi;
    const double off = std::abs(std::hypot(u - centre.x, v - centre.y) - radius);
    sum2 += off * off;
    worst = std::max(worst, off);
  }
  // The raw hand is some 2 px RMS off; drawn onto the ink, a fraction of it.
  EXPECT_LT(std::sqrt(sum2 / static_cast<double>(x.size())), 0.2);
  EXPECT_LT(worst, 0.6);
}

// --calibrate with the scan tablet: the control points are clicked on the
// scan in the sheet window, shown there, and their sheet coordinates typed
// there too.
TEST_F(SheetWindowRun, CalibrationTakesControlPointsClickedOnTheScan) {
  if (!testsupport::haveProgram("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
  start("sheet.cal");
  focus(sheet_);
  const int before = whitePixels();
  // Three corners of the drawn frame and their sheet coordinates.
  const int corners[3][2] = {{101, 598}, {898, 598}, {898, 101}};
  const char* sheet[3][2] = {{"0", "0"}, {"200", "0"}, {"200", "125"}};
  std::vector<Target> pressed;
  for (int i = 0; i < 3; ++i) {
    const Target t = at(corners[i][0], corners[i][1]);
    pressed.push_back(t);
    move(t.px, t.py);
    sh("xdotool click 1");
    std::this_thread::sleep_for(200ms);
    // The press being typed is marked in green, a point taken in white.
    if (i == 0) {
      EXPECT_GT(greenPixels(), 20) << "the press is marked on the scan";
    }
    type(sheet[i][0]);
    type(sheet[i][1]);
    if (i == 0) {
      std::this_thread::sleep_for(200ms);
      EXPECT_GT(whitePixels(), before + 20) << "the control point is marked on the scan";
    }
  }
  key("1");  // enough points
  key("Return");  // the model offered
  key("Return");  // the end
  ASSERT_EQ(wait(10s), 0) << readFile(dir_.file("err"));
  platform::Result<digitizer::Calibration> c = digitizer::parseCalibration(readFile(dir_.file("sheet.cal")));
  ASSERT_TRUE(c) << c.failure().detail;
  ASSERT_EQ(c->points.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_NEAR(c->points[i].tabletX, mmX(pressed[i].u), 0.001);
    EXPECT_NEAR(c->points[i].tabletY, mmY(pressed[i].v), 0.001);
    EXPECT_EQ(c->points[i].sheetX, std::atof(sheet[i][0]));
    EXPECT_EQ(c->points[i].sheetY, std::atof(sheet[i][1]));
  }
}

}  // namespace
}  // namespace mirudan
