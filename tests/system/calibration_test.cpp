// The sheet calibration through the real binary: a scripted tablet on a
// pseudo-terminal registers four crossings of a grid that lies askew and
// stretched, and a square digitized on that grid with MIRUDAN_CALIBRATION
// comes out square in the DXF file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "digitizer/calibration_file.h"
#include "support/screen_text.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"
#include "support/tmux.h"

namespace mirudan {
namespace {

using testsupport::TempDir;
using testsupport::TestTablet;
using testsupport::readFile;

// The grid on the tablet: stretched 0.3 % in X, turned by 1.5 degrees,
// shifted by (20, 10) mm. "X Y" in tablet units for a press.
std::string at(double sx, double sy) {
  const double a = 1.5 * M_PI / 180;
  const double x = sx * 1.003, y = sy;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f %.4f", (std::cos(a) * x - std::sin(a) * y + 20) * 10,
                (std::sin(a) * x + std::cos(a) * y + 10) * 10);
  return buf;
}

int runWith(const std::string& dir, TestTablet& tablet, const std::string& settings, const std::string& args,
            const std::string& typed, std::string& err) {
  return testsupport::runOnTablet(MIRUDAN_BINARY, dir, tablet, settings, args, typed, err);
}

// Every LINE end of the DXF text is one of the corners, to 0.01 mm, and
// there are at least `ends` of them.
template <std::size_t N>
void expectLineEndsAt(const std::string& text, const double (&corners)[N][2], std::size_t ends) {
  std::istringstream dxf(text);
  std::string code, value;
  std::vector<double> xs, ys;
  bool inLine = false;
  while (std::getline(dxf, code) && std::getline(dxf, value)) {
    if (code == " 0 \r") inLine = value == "LINE\r";
    if (!inLine) continue;
    if (code == " 10 \r" || code == " 11 \r") xs.push_back(std::stod(value));
    if (code == " 20 \r" || code == " 21 \r") ys.push_back(std::stod(value));
  }
  ASSERT_GE(xs.size(), ends) << "the outline's sides";
  ASSERT_EQ(xs.size(), ys.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    double best = 1e9;
    for (const auto& p : corners) best = std::min(best, std::max(std::fabs(xs[i] - p[0]), std::fabs(ys[i] - p[1])));
    EXPECT_LT(best, 0.01) << "(" << xs[i] << ", " << ys[i] << ")";
  }
}

TEST(CalibrationBinary, SquareOnAnAskewGridComesOutSquare) {
  TempDir dir;
  const double grid[4][2] = {{50, 50}, {250, 50}, {250, 200}, {50, 200}};
  std::string script = "wait-command PO";
  std::string typed;
  for (const auto& g : grid) {
    script += "; press Z " + at(g[0], g[1]);
    std::ostringstream s;
    s << g[0] << "\n" << g[1] << "\n";
    typed += s.str();
  }
  script += "; press 1 0 0";
  typed += "\n\n";  // the default model, then RETURN ends
  {
    TestTablet tablet(script);
    std::string err;
    ASSERT_EQ(runWith(dir.path(), tablet, "", "--calibrate sheet.cal", typed, err), 0) << err;
  }
  platform::Result<digitizer::Calibration> c = digitizer::parseCalibration(readFile(dir.file("sheet.cal")));
  ASSERT_TRUE(c) << c.failure().detail;
  EXPECT_EQ(c->model, digitizer::CalibrationModel::Affine);
  EXPECT_LT(c->rms, 0.001);

  // A 100 mm square on the grid, closed with button 2, then F10 and one
  // more press for the end key to be honoured.
  const double square[4][2] = {{100, 80}, {200, 80}, {200, 180}, {100, 180}};
  script = "wait-command PO";
  for (const auto& p : square) script += "; press Z " + at(p[0], p[1]);
  script += "; press 2 " + at(square[0][0], square[0][1]) + "; settle; call F10; press Z 0 0";
  {
    TestTablet tablet(script);
    std::string err;
    ASSERT_EQ(runWith(dir.path(), tablet, "MIRUDAN_CALIBRATION=sheet.cal", "", "zu\n1\n\n", err), 0) << err;
  }
  // Every LINE end is a corner of the square, to 0.01 mm.
  expectLineEndsAt(readFile(dir.file("zu.DXF")), square, 8);
}

// Presses on the askew grid, each with the sheet coordinates typed for it
// (none for a press the run must refuse before asking), then button 1; the
// points the written file holds.
struct PressCase {
  const char* name;
  struct Press {
    double x, y;
    bool typed;
  };
  std::vector<Press> presses;
  std::vector<std::vector<double>> kept;  // sheet X, Y of the file's points
};

void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class CalibrationPresses : public ::testing::TestWithParam<PressCase> {};

TEST_P(CalibrationPresses, FileHoldsThePointsTaken) {
  const PressCase& c = GetParam();
  TempDir dir;
  std::string script = "wait-command PO";
  std::string typed;
  for (const PressCase::Press& p : c.presses) {
    if (p.x < 0) {
      script += "; press 1 0 0";
      continue;
    }
    script += "; press Z " + at(p.x, p.y);
    if (!p.typed) continue;
    std::ostringstream s;
    s << p.x << "\n" << p.y << "\n";
    typed += s.str();
  }
  script += "; press 1 0 0";
  typed += "\n\n";  // the default model, then RETURN ends
  TestTablet tablet(script);
  std::string err;
  ASSERT_EQ(runWith(dir.path(), tablet, "", "--calibrate sheet.cal", typed, err), 0) << err;
  platform::Result<digitizer::Calibration> cal = digitizer::parseCalibration(readFile(dir.file("sheet.cal")));
  ASSERT_TRUE(cal) << cal.failure().detail;
  std::vector<std::vector<double>> kept;
  for (const digitizer::ControlPoint& p : cal->points) kept.push_back({p.sheetX, p.sheetY});
  EXPECT_EQ(kept, c.kept);
}

// x = -1: button 1 in the middle of the presses.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationPresses,
    ::testing::Values(
        PressCase{"GridRowByRow",
                  {{50, 50, true}, {150, 50, true}, {250, 50, true}, {250, 200, true}, {150, 200, true},
                   {50, 200, true}},
                  {{50, 50}, {150, 50}, {250, 50}, {250, 200}, {150, 200}, {50, 200}}},
        PressCase{"FinishOnOneLineAsksForMore",
                  {{50, 50, true}, {150, 50, true}, {250, 50, true}, {-1, 0, false}, {150, 200, true}},
                  {{50, 50}, {150, 50}, {250, 50}, {150, 200}}},
        PressCase{"SamePlaceRefusedAtThePress",
                  {{50, 50, true}, {50.5, 50.3, false}, {250, 50, true}, {150, 200, true}},
                  {{50, 50}, {250, 50}, {150, 200}}}),
    [](const ::testing::TestParamInfo<PressCase>& param) { return std::string(param.param.name); });

TEST(CalibrationBinary, BadCalibrationFilesAreBadSettings) {
  TempDir dir;
  {
    FILE* f = std::fopen(dir.file("bad.cal").c_str(), "w");
    std::fputs("mirudan-calibration 1\nmodel affine\n", f);
    std::fclose(f);
  }
  const std::string good = "mirudan-calibration 1\nmodel affine\npoint 0 0 0 0\npoint 100 0 100 0\n"
                           "point 0 100 0 100\ntransform 1 0 0 0 1 0 0 0 1\n";
  std::string cr = good;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string similarity = good;
  similarity.replace(similarity.find("affine"), 6, "similarity");
  similarity.replace(similarity.find("1 0 0 0 1"), 9, "1 0 0 0 2");
  const std::pair<const char*, std::string> files[] = {
      {"twice.cal", good + "transform 1 0 0 0 1 0 0 0 1\n"},
      {"models.cal", good + "model affine\n"},
      {"cr.cal", cr},
      {"form.cal", similarity},
      {"bom.cal", "\xEF\xBB\xBF" + good},
  };
  for (const auto& [name, text] : files) {
    FILE* f = std::fopen(dir.file(name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  struct Case {
    std::string env, args, names;
  } cases[] = {
      {"MIRUDAN_CALIBRATION=missing.cal", "", "MIRUDAN_CALIBRATION=missing.cal: No such file or directory"},
      {"MIRUDAN_CALIBRATION=bad.cal", "", "MIRUDAN_CALIBRATION=bad.cal: no transform line"},
      {"MIRUDAN_CALIBRATION=", "", "MIRUDAN_CALIBRATION=: accepted values"},
      {"", "--calibrate bad.cal", "--calibrate bad.cal: no transform line (the file is left as it is)"},
      {"", "--calibrate", "--calibrate takes one FILE"},
      {"MIRUDAN_CALIBRATION=twice.cal", "", "MIRUDAN_CALIBRATION=twice.cal: line 7: a second transform line"},
      {"MIRUDAN_CALIBRATION=models.cal", "", "MIRUDAN_CALIBRATION=models.cal: line 7: a second model line"},
      {"MIRUDAN_CALIBRATION=cr.cal", "", "MIRUDAN_CALIBRATION=cr.cal: lines end with CR alone"},
      {"MIRUDAN_CALIBRATION=form.cal", "", "MIRUDAN_CALIBRATION=form.cal: the transform is not of the similarity"},
  };
  for (const Case& c : cases) {
    testsupport::ShellResult r = testsupport::shell("cd " + dir.path() + " && MIRUDAN_DISPLAY=none MIRUDAN_COM1=/dev/null " +
                                                    c.env + " " + MIRUDAN_BINARY + " " + c.args + " 2>&1 </dev/null");
    EXPECT_EQ(r.status, 2) << c.env << c.args;
    EXPECT_EQ(r.out.rfind("mirudan: " + c.names, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_EQ(readFile(dir.file("bad.cal")), "mirudan-calibration 1\nmodel affine\n");
  // A byte-order mark before the first line is taken.
  testsupport::ShellResult bom = testsupport::shell("cd " + dir.path() +
                                                    " && MIRUDAN_DISPLAY=none MIRUDAN_COM1=/dev/null "
                                                    "MIRUDAN_CALIBRATION=bom.cal " + MIRUDAN_BINARY + " 2>&1 </dev/null");
  EXPECT_EQ(bom.out.find("bom.cal:"), std::string::npos) << bom.out;
}

// The five crossings of the trials below: the grid's corners and its middle.
const double kFive[5][2] = {{50, 50}, {250, 50}, {250, 200}, {50, 200}, {150, 125}};

// "X Y" in tablet units of a press `dx` mm right of the crossing at sheet
// (sx, sy).
std::string off(double sx, double sy, double dx) {
  std::istringstream s(at(sx, sy));
  double x, y;
  s >> x >> y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f %.4f", x + dx * 10, y);
  return buf;
}

std::string typedFive() {
  std::string typed;
  for (const auto& g : kFive) {
    std::ostringstream s;
    s << g[0] << "\n" << g[1] << "\n";
    typed += s.str();
  }
  return typed;
}

// The five points with the fifth pressed 2 mm off, button 1, then what the
// table is answered (and the presses it asks for): the file written.
struct TableCase {
  const char* name;
  std::string laterPresses;  // script steps after button 1
  std::string answers;       // typed at the table
  bool written;
  std::size_t pressed;                   // the file's point lines
  std::vector<std::size_t> unpressedAt;  // its unpressed points' places
  digitizer::CalibrationModel model;
  double rmsBelow;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class CalibrationTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(CalibrationTable, AnswersBeforeTheModel) {
  const TableCase& c = GetParam();
  TempDir dir;
  std::string script = "wait-command PO";
  for (int i = 0; i < 5; ++i) script += "; press Z " + off(kFive[i][0], kFive[i][1], i == 4 ? 2 : 0);
  script += "; press 1 0 0" + c.laterPresses;
  TestTablet tablet(script);
  std::string err;
  ASSERT_EQ(runWith(dir.path(), tablet, "", "--calibrate sheet.cal", typedFive() + c.answers, err), 0) << err;
  if (!c.written) {
    EXPECT_FALSE(testsupport::fileExists(dir.file("sheet.cal")));
    return;
  }
  platform::Result<digitizer::Calibration> cal = digitizer::parseCalibration(readFile(dir.file("sheet.cal")));
  ASSERT_TRUE(cal) << cal.failure().detail;
  EXPECT_EQ(cal->points.size(), c.pressed);
  std::vector<std::size_t> unpressedAt;
  for (const digitizer::UnpressedPoint& u : cal->unpressed) unpressedAt.push_back(u.at);
  EXPECT_EQ(unpressedAt, c.unpressedAt);
  EXPECT_EQ(cal->model, c.model);
  EXPECT_LT(cal->rms, c.rmsBelow);
  // Every point keeps its sheet coordinates, in order.
  const std::vector<digitizer::OrderedPoint> order = cal->order();
  ASSERT_EQ(order.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(order[i].point.sheetX, kFive[i][0]) << i;
    EXPECT_EQ(order[i].point.sheetY, kFive[i][1]) << i;
  }
}

using digitizer::CalibrationModel;
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationTable,
    ::testing::Values(
        // No point 9; point 5 left out: the affine fit of the four corners.
        TableCase{"LeaveOutTheMisPress", "", "D9\nD5\n\n\n", true, 4, {4}, CalibrationModel::Affine, 0.01},
        // Pressed again where it belongs: five points, the affine fit.
        TableCase{"PressItAgain", "; press Z " + at(150, 125), "P5\n\n\n", true, 5, {}, CalibrationModel::Affine,
                  0.01},
        // Pressed again first off the tablet: refused, then where it belongs.
        TableCase{"PressItAgainOffTheTablet", "; press Z 1e39 1000; press Z " + at(150, 125), "P5\n\n\n", true, 5, {},
                  CalibrationModel::Affine, 0.01},
        // Button 1 instead of the press goes back to the table as it was.
        TableCase{"PressAgainGivenUp", "; press 1 0 0", "P5\nD5\n\n\n", true, 4, {4}, CalibrationModel::Affine,
                  0.01},
        // Left out and taken back in: the similarity (RMS 0.8 mm) asks once
        // more and is taken the second time.
        TableCase{"TakenBackInAndChosenTwice", "", "d5\nd5\n1\n1\n\n", true, 5, {}, CalibrationModel::Similarity,
                  1},
        // The projective (RMS 0.7 mm) chosen once, then the keys end: no file.
        TableCase{"HighRmsChosenOnce", "", "3\n", false, 0, {}, CalibrationModel::Projective, 0},
        // Another model after the warning is asked about in its turn.
        TableCase{"WarningIsPerModel", "", "3\n1\n3\n3\n\n", true, 5, {}, CalibrationModel::Projective, 1}),
    [](const ::testing::TestParamInfo<TableCase>& param) { return std::string(param.param.name); });

// A re-run finished after three of the five presses keeps the other two
// points' sheet coordinates; the file still serves a digitizing run, and the
// next re-run asks for all five again.
TEST(CalibrationBinary, ReRunFinishedEarlyKeepsThePointsNotPressed) {
  TempDir dir;
  const auto calibrate = [&](int presses) {
    std::string script = "wait-command PO";
    for (int i = 0; i < presses; ++i) script += "; press Z " + at(kFive[i][0], kFive[i][1]);
    if (presses < 5) script += "; press 1 0 0";
    TestTablet tablet(script);
    std::string err;
    EXPECT_EQ(runWith(dir.path(), tablet, "", "--calibrate sheet.cal", "\n\n", err), 0) << err;
    platform::Result<digitizer::Calibration> c = digitizer::parseCalibration(readFile(dir.file("sheet.cal")));
    EXPECT_TRUE(c) << c.failure().detail;
    return c ? *c : digitizer::Calibration{};
  };
  {
    TestTablet tablet("wait-command PO; press Z " + at(50, 50) + "; press Z " + at(250, 50) + "; press Z " +
                      at(250, 200) + "; press Z " + at(50, 200) + "; press Z " + at(150, 125) + "; press 1 0 0");
    std::string err;
    ASSERT_EQ(runWith(dir.path(), tablet, "", "--calibrate sheet.cal", typedFive() + "\n\n", err), 0) << err;
  }
  const digitizer::Calibration early = calibrate(3);
  ASSERT_EQ(early.points.size(), 3u);
  ASSERT_EQ(early.unpressed.size(), 2u);
  EXPECT_EQ(early.unpressed[0].at, 3u);
  EXPECT_EQ(early.unpressed[0].sheetX, 50);
  EXPECT_EQ(early.unpressed[0].sheetY, 200);
  EXPECT_EQ(early.unpressed[1].sheetX, 150);
  EXPECT_EQ(early.unpressed[1].sheetY, 125);
  EXPECT_EQ(early.model, CalibrationModel::Affine);
  const std::string text = readFile(dir.file("sheet.cal"));
  EXPECT_NE(text.find("\n#+ unpressed 50 200\n#+ unpressed 150 125\n"), std::string::npos) << text;

  // Digitizing with it: a triangle on the grid comes out where it was drawn.
  const double triangle[3][2] = {{100, 80}, {200, 80}, {150, 180}};
  std::string script = "wait-command PO";
  for (const auto& p : triangle) script += "; press Z " + at(p[0], p[1]);
  script += "; press 2 " + at(triangle[0][0], triangle[0][1]) + "; settle; call F10; press Z 0 0";
  {
    TestTablet tablet(script);
    std::string err;
    ASSERT_EQ(runWith(dir.path(), tablet, "MIRUDAN_CALIBRATION=sheet.cal", "", "zu\n1\n\n", err), 0) << err;
  }
  expectLineEndsAt(readFile(dir.file("zu.DXF")), triangle, 6);

  // The next re-run asks for all five again, in their order.
  const digitizer::Calibration whole = calibrate(5);
  ASSERT_EQ(whole.points.size(), 5u);
  EXPECT_TRUE(whole.unpressed.empty());
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(whole.points[i].sheetX, kFive[i][0]) << i;
    EXPECT_EQ(whole.points[i].sheetY, kFive[i][1]) << i;
  }
}

// The screen pixel of tablet units "X Y" (0.75 pixels a millimetre).
void pixelOf(const std::string& units, double& px, double& py) {
  std::istringstream s(units);
  double x, y;
  s >> x >> y;
  px = 0.75 * x / 10 + 170;
  py = 360 - 0.75 * y / 10;
}

// The calibration screen in a terminal: each cross carries its number and
// the coordinates typed for it; a 15th press is told that 14 are the most;
// the residuals drawn as arrows 100 times as long show the one bad press.
TEST(CalibrationScreen, PointsCarryTheirNumbersAndTheFifteenthIsRefused) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // A grid of 5 x 3 crossings; the 15th press waits until the test has
  // seen what the 14th left on the screen.
  std::vector<std::pair<int, int>> grid;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 5; ++col) grid.push_back({40 + 80 * col, 40 + 120 * row});
  std::atomic<bool> go{false};
  std::string script = "wait-command PO";
  for (std::size_t i = 0; i < 15; ++i) {
    if (i == 14) script += "; call wait";
    script += "; press Z " + at(grid[i].first, grid[i].second);
  }
  script += "; call wait; press 1 0 0";
  TestTablet tablet(script);
  tablet.onCall([&](const std::string&) {
    for (int i = 0; i < 400 && !go; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    go = false;
  });
  tablet.start();
  testsupport::Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_COM1=" + tablet.devicePath() +
                         " " + MIRUDAN_BINARY + " --calibrate sheet.cal; echo status=$? > status; sleep 30");
  for (std::size_t i = 0; i < 14; ++i) {
    ASSERT_TRUE(tmux.waitFor("点 " + std::to_string(i + 1) + " の図面座標(mm)")) << tmux.screen();
    tmux.keys(std::to_string(grid[i].first) + " Enter " + std::to_string(grid[i].second) + " Enter");
    if (i == 1) {
      // The first two crosses with their labels, right of each cross on its
      // row of the frame.
      ASSERT_TRUE(tmux.waitFor("2 120,40")) << tmux.screen();
      const std::string screen = tmux.screen();
      for (int p = 0; p < 2; ++p) {
        double px, py;
        pixelOf(at(grid[p].first, grid[p].second), px, py);
        const std::string label = std::to_string(p + 1) + " " + std::to_string(grid[p].first) + "," +
                                  std::to_string(grid[p].second);
        // On the cross's row, or one near it when another label is there.
        std::size_t column = std::string::npos;
        for (int d : {0, 1, -1, 2, -2}) {
          const std::string row = testsupport::screenLine(screen, static_cast<int>(py) / 16 + 1 + d);
          if ((column = row.find(label)) != std::string::npos) break;
        }
        ASSERT_NE(column, std::string::npos) << screen;
        EXPECT_GT(column, 20u) << "over the frame, not the text strip";
      }
    }
  }
  ASSERT_TRUE(tmux.waitFor("校正点は14点までです")) << tmux.screen();
  EXPECT_EQ(tmux.screen().find("残差"), std::string::npos) << "no table before button 1";
  go = true;
  // The 15th press is told so, and not taken.
  ASSERT_TRUE(tmux.waitFor("1ﾎﾞﾀﾝで校正終了")) << tmux.screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(testsupport::screenLine(tmux.screen(), 18).find("校正点は14点までです"), std::string::npos)
      << tmux.screen();
  go = true;
  ASSERT_TRUE(tmux.waitFor("RETURNで")) << tmux.screen();
  EXPECT_EQ(testsupport::screenLine(tmux.screen(), 18).rfind("14 ", 0), 0u) << tmux.screen();
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.waitFor("[RETURN]で終了します")) << tmux.screen();
  tmux.keys("Enter");
  ASSERT_TRUE(tablet.waitDone(std::chrono::seconds(10)));
  for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
  platform::Result<digitizer::Calibration> c = digitizer::parseCalibration(readFile(dir.file("sheet.cal")));
  ASSERT_TRUE(c) << c.failure().detail;
  EXPECT_EQ(c->points.size(), 14u);
}

TEST(CalibrationScreen, ResidualArrowsShowTheBadPress) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // The fifth press 1 mm right of its crossing.
  std::string script = "wait-command PO";
  std::vector<std::string> presses;
  for (int i = 0; i < 5; ++i) presses.push_back(off(kFive[i][0], kFive[i][1], i == 4 ? 1 : 0));
  for (const std::string& p : presses) script += "; press Z " + p;
  script += "; press 1 0 0";
  TestTablet tablet(script);
  tablet.start();
  testsupport::Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_COM1=" + tablet.devicePath() +
                             " " + MIRUDAN_BINARY + " --calibrate sheet.cal; echo status=$? > status; sleep 30",
                         26, 80);
  for (const auto& g : kFive) {
    ASSERT_TRUE(tmux.waitFor("の図面座標(mm)")) << tmux.screen();
    tmux.keys(std::to_string(static_cast<int>(g[0])) + " Enter " + std::to_string(static_cast<int>(g[1])) + " Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_TRUE(tmux.waitFor("RETURNで")) << tmux.screen();
  EXPECT_NE(tmux.screen().find("V:残差図"), std::string::npos) << tmux.screen();
  // The affine model's arrows, and a snapshot of them.
  tmux.keys("V2 Enter");
  ASSERT_TRUE(tmux.waitFor("矢印は残差の× 100")) << tmux.screen();
  tmux.keys("F12");
  ASSERT_TRUE(tmux.waitFor("mirudan-001.png")) << tmux.screen();
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.waitFor("RETURNで")) << tmux.screen();
  tmux.keys("2 Enter");
  ASSERT_TRUE(tmux.waitFor("[RETURN]で終了します")) << tmux.screen();
  tmux.keys("Enter");
  for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
  platform::Result<digitizer::Calibration> c = digitizer::parseCalibration(readFile(dir.file("sheet.cal")));
  ASSERT_TRUE(c) << c.failure().detail;
  ASSERT_EQ(c->model, CalibrationModel::Affine);

  int w = 0, h = 0;
  const std::vector<std::uint8_t> rgb = testsupport::readRgbPng(dir.file("mirudan-001.png"), w, h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  const auto yellow = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3;
    return rgb[i] == 255 && rgb[i + 1] == 255 && rgb[i + 2] == 0;
  };
  // The bad press's arrow points left, towards its crossing, 100 times its
  // residual long (75 pixels a residual millimetre).
  double px, py;
  pixelOf(presses[4], px, py);
  const int x0 = static_cast<int>(std::lround(px)), y0 = static_cast<int>(std::lround(py));
  int reach = 0;
  for (int x = x0 - 6; x > 170; --x) {
    bool any = false;
    for (int dy = -1; dy <= 1; ++dy) any = any || yellow(x, y0 + dy);
    if (any) reach = x0 - x;
  }
  const double expected = 75 * c->residual[4];
  EXPECT_GT(expected, 40) << "a residual that shows";
  EXPECT_NEAR(reach, expected, 4) << "arrow of point 5";
  // The good presses' arrows, each as long as its residual makes it.
  for (std::size_t i = 0; i < 4; ++i) {
    pixelOf(presses[i], px, py);
    const double length = 75 * c->residual[i];
    EXPECT_LT(length, expected / 2) << "point " << i + 1;
    int far = 0;
    for (int y = 41; y < 360; ++y)
      for (int x = 171; x < 630; ++x) {
        const double d = std::hypot(x - px, y - py);
        if (yellow(x, y) && d < length + 8) far = std::max(far, static_cast<int>(std::lround(d)));
      }
    EXPECT_NEAR(far, length, 3) << "arrow of point " << i + 1;
  }
}

}  // namespace
}  // namespace mirudan
