// What a calibration refuses, through the real binary: a press no tablet
// gives never becomes a control point, a record the calibration cannot map
// never reaches the drawing, and a calibration file whose transform does not
// map the tablet's area or does not reproduce its own points is refused when
// it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "digitizer/calibration_file.h"
#include "support/dxf_check.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"
#include "support/tmux.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::TestTablet;
using testsupport::Tmux;
using testsupport::readFile;

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// A projective calibration whose w = 0 line is the tablet's x = 800 mm,
// beyond the tablet's area (x up to 613.33 mm): sheet = (x, y) / (1 - x / 800).
constexpr double kHorizonMm = 800;
void perspective(double x, double y, double& sx, double& sy) {
  const double w = 1 - x / kHorizonMm;
  sx = x / w;
  sy = y / w;
}
std::string perspectiveFile() {
  std::string s = "mirudan-calibration 1\nmodel projective\n";
  for (const auto& p : {std::pair{100.0, 100.0}, {300.0, 100.0}, {300.0, 300.0}, {100.0, 300.0}}) {
    double sx, sy;
    perspective(p.first, p.second, sx, sy);
    s += "point " + number(p.first) + " " + number(p.second) + " " + number(sx) + " " + number(sy) + "\n";
  }
  return s + "transform 1 0 0 0 1 0 " + number(-1 / kHorizonMm) + " 0 1\n";
}

// A press whose X or Y no tablet gives, between two good presses of the
// calibration run: it is refused before its coordinates are asked for, so
// the answers typed go to the presses they were typed for.
struct PressCase {
  const char* name;
  const char* press;  // X Y, tablet units
};
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class OffTabletPress : public ::testing::TestWithParam<PressCase> {};

TEST_P(OffTabletPress, NeverBecomesAControlPoint) {
  TempDir dir;
  TestTablet tablet(std::string("wait-command PO; press Z 500 500; press Z ") + GetParam().press +
                    "; press Z 2500 500; press Z 1500 2000; press 1 0 0");
  std::string err;
  ASSERT_EQ(testsupport::runOnTablet(MIRUDAN_BINARY, dir.path(), tablet, "", "--calibrate sheet.cal",
                                     "50\n50\n250\n50\n150\n200\n\n\n", err),
            0)
      << err;
  const std::string text = readFile(dir.file("sheet.cal"));
  const platform::Result<digitizer::Calibration> c = digitizer::parseCalibration(text);
  ASSERT_TRUE(c) << c.failure().detail << "\n" << text;
  std::vector<std::vector<double>> kept;
  for (const digitizer::ControlPoint& p : c->points) kept.push_back({p.tabletX, p.tabletY, p.sheetX, p.sheetY});
  EXPECT_EQ(kept, (std::vector<std::vector<double>>{{50, 50, 50, 50}, {250, 50, 250, 50}, {150, 200, 150, 200}}));
}

// 2^24 tablet units is the tablet's range.
INSTANTIATE_TEST_SUITE_P(Values, OffTabletPress,
                         ::testing::Values(PressCase{"XBeyondSingle", "1e39 1000"},
                                           PressCase{"YBeyondSingle", "1000 -1e39"},
                                           PressCase{"XBeyondRange", "2e7 1000"},
                                           PressCase{"YBeyondRange", "1000 16777300"}),
                         [](const ::testing::TestParamInfo<PressCase>& p) { return std::string(p.param.name); });

// A digitizing run under the perspective calibration: in line mode a press
// at (100, 100) mm, the record given, and button 1 at (200, 100) mm. The
// record is refused, so the drawing holds the one segment between the two
// presses, mapped, and no value that is not a number.
struct UnmappedCase {
  const char* name;
  const char* record;  // X Y, tablet units
};
void PrintTo(const UnmappedCase& c, std::ostream* os) { *os << c.name; }

class CalibratedRecord : public ::testing::TestWithParam<UnmappedCase> {};

TEST_P(CalibratedRecord, RefusedAndNeverWritten) {
  TempDir dir;
  writeFile(dir.file("sheet.cal"), perspectiveFile());
  TestTablet tablet(std::string("wait-command PO; press Z 1000 1000; press Z ") + GetParam().record +
                    "; press 1 2000 1000; settle; call F10; press Z 1000 1000");
  std::string err;
  ASSERT_EQ(testsupport::runOnTablet(MIRUDAN_BINARY, dir.path(), tablet, "MIRUDAN_CALIBRATION=sheet.cal", "txt",
                                     "zu\n1\n\n", err),
            0)
      << err;
  const std::string dxfBytes = readFile(dir.file("zu.DXF"));
  const testsupport::DxfParts dxf = testsupport::checkDxf(dxfBytes);
  EXPECT_EQ(dxf.problem, "");
  double x1, y1, x2, y2;
  perspective(100, 100, x1, y1);
  perspective(200, 100, x2, y2);
  const std::vector<std::vector<double>> lines = testsupport::linePoints(dxf);
  ASSERT_EQ(lines.size(), 1u) << dxfBytes;
  const double want[4] = {x1, y1, x2, y2};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(lines[0][static_cast<std::size_t>(i)], want[i], 0.01) << i;
  for (const std::string& file : {dxfBytes, readFile(dir.file("zu.TXT"))}) {
    EXPECT_EQ(file.find("INF"), std::string::npos);
    EXPECT_EQ(file.find("NAN"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, CalibratedRecord,
                         ::testing::Values(UnmappedCase{"XBeyondSingle", "1e39 1000"},
                                           UnmappedCase{"YBeyondRange", "1000 2e7"},
                                           UnmappedCase{"OnTheHorizon", "8000 1000"},
                                           UnmappedCase{"BeyondTheHorizon", "9000 1000"}),
                         [](const ::testing::TestParamInfo<UnmappedCase>& p) { return std::string(p.param.name); });

// The status line says why a record did nothing: in a calibrated digitizing
// run for a place the calibration cannot map and for a value off the
// tablet, and in the calibration run for a press off the tablet.
TEST(CalibrationRefusals, StatusLineSaysWhyARecordDidNothing) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  writeFile(dir.file("sheet.cal"), perspectiveFile());
  std::vector<std::string> failed;
  auto expectRow = [&failed](Tmux& tmux, const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (testsupport::screenLine(tmux.screen(), 26).find(text) != std::string::npos) return;
      std::this_thread::sleep_for(50ms);
    }
    failed.push_back(text + ": \"" + testsupport::screenLine(tmux.screen(), 26) + "\"");
  };
  {
    TestTablet tablet("wait-command PO; press Z 1000 1000; press Z 8000 1000; call unmapped; press Z 1e39 1000;"
                      "call off; press 1 2000 1000; call end; press Z 1000 1000");
    Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_MODEM_LINES=ignore MIRUDAN_CALIBRATION=sheet.cal "
                  "MIRUDAN_COM1=" + tablet.devicePath() + " " + MIRUDAN_BINARY + " 2>err; sleep 30",
              26, 80);
    tablet.onCall([&](const std::string& step) {
      if (step == "unmapped") expectRow(tmux, "校正で写せない位置です");
      if (step == "off") expectRow(tmux, "ﾀﾌﾞﾚｯﾄの範囲外の値です");
      if (step == "end") tmux.keys("F10");
    });
    tablet.start();
    ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
    tmux.keys("zu Enter 1 Enter Enter");
    ASSERT_TRUE(tablet.waitDone(30s));
  }
  {
    TestTablet tablet("wait-command PO; press Z 1e39 500; call off");
    Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_MODEM_LINES=ignore MIRUDAN_COM1=" +
                  tablet.devicePath() + " " + MIRUDAN_BINARY + " --calibrate new.cal 2>err; sleep 30",
              26, 80);
    tablet.onCall([&](const std::string&) {
      expectRow(tmux, "ﾀﾌﾞﾚｯﾄの範囲外の値です");
      EXPECT_TRUE(tmux.waitFor("別の点を押して下さい")) << tmux.screen();
    });
    tablet.start();
    ASSERT_TRUE(tablet.waitDone(30s));
  }
  EXPECT_EQ(failed, std::vector<std::string>{});
}

// Calibration files refused when read, each with one line naming why, and
// files as the program writes them, taken.
TEST(CalibrationRefusals, FilesThatDoNotMapOrDoNotReproduceTheirPoints) {
  TempDir dir;
  // The README's example file, and the same with 0.99666 typed as 9.99666:
  // 2424 mm off at point 2.
  const std::string readme =
      "mirudan-calibration 1\ndate 2026-12-21T03:00:28Z\nmodel affine\n# point: tablet X Y, sheet X Y (mm)\n"
      "point 68.82396851 61.29564209 50 50\npoint 269.3552246 66.54674072 250 50\n"
      "point 265.4286865 216.4953369 250 200\npoint 64.89743042 211.2442383 50 200\n"
      "transform 0.99666733967759946 0.026098625580052711 -20.194333609381349 -0.026176963161109127 "
      "0.99965734234572645 -9.4730361807288208 0 0 1\n"
      "residual 0.0000 0.0000\nresidual 0.0000 0.0000\nresidual 0.0000 0.0000\nresidual 0.0000 0.0000\n"
      "rms 0.0000\nworst 0.0000\n";
  std::string typo = readme;
  typo.replace(typo.find("transform 0.9966"), 16, "transform 9.9966");
  // The w = 0 line at x = 300 mm, across the tablet's area.
  std::string horizon = perspectiveFile();
  horizon.replace(horizon.find(number(-1 / kHorizonMm)), number(-1 / kHorizonMm).size(), number(-1.0 / 300));
  const std::string overflow = "mirudan-calibration 1\nmodel affine\npoint 0 0 0 0\npoint 0 100 0 100\n"
                               "point 0 50 0 50\ntransform 1e36 0 0 0 1 0 0 0 1\n";
  const std::string beyond = "mirudan-calibration 1\nmodel similarity\npoint 0 0 0 0\npoint 1e7 0 1e7 0\n"
                             "transform 1 0 0 0 1 0 0 0 1\n";
  struct Case {
    const char* file;
    std::string text;
    const char* says;  // empty: taken
  } cases[] = {
      {"readme.cal", readme, ""},
      {"perspective.cal", perspectiveFile(), ""},
      {"typo.cal", typo,
       "line 6: the transform does not reproduce this point (point 2): it maps it 2424."},
      {"horizon.cal", horizon, "the transform has no value on a line across the tablet's area"},
      {"overflow.cal", overflow, "the transform maps part of the tablet's area beyond any finite value"},
      {"beyond.cal", beyond, "line 4: the point's tablet X Y lie beyond the tablet's range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(dir.file(c.file), c.text);
    // A file that is taken goes on to the dialogue, which standard input ends.
    const testsupport::ShellResult r =
        testsupport::shell("cd " + dir.path() + " && MIRUDAN_DISPLAY=none MIRUDAN_COM1=/dev/null"
                           " MIRUDAN_CALIBRATION=" + c.file + " " + MIRUDAN_BINARY + " 2>&1 </dev/null");
    const std::string named = "mirudan: MIRUDAN_CALIBRATION=" + std::string(c.file) + ": ";
    if (*c.says == '\0') {
      EXPECT_EQ(r.out.find(named), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind(named + c.says, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  // A recalibration over a refused file leaves it as it is.
  const testsupport::ShellResult again = testsupport::shell("cd " + dir.path() + " && MIRUDAN_DISPLAY=none MIRUDAN_COM1=/dev/null " +
                                                            std::string(MIRUDAN_BINARY) +
                                                            " --calibrate typo.cal 2>&1 </dev/null");
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.out.find("does not reproduce"), std::string::npos) << again.out;
  EXPECT_EQ(readFile(dir.file("typo.cal")), typo);
}

}  // namespace
}  // namespace mirudan
