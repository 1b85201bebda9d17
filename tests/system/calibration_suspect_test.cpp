// The likely mis-press through the real binary: a sheet seen in perspective,
// registered with --calibrate through a scripted tablet, gets no false mark
// from a model that cannot follow it, and the same sheet with one point
// pressed 2 mm off has that point marked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "digitizer/calibration_file.h"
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

// The sheet on the tablet, seen in perspective: sheet millimetres to tablet
// millimetres.
constexpr double kSeen[9] = {1.01, 0.02, 20, -0.015, 0.99, 10, 4e-5, -3e-5, 1};
// How far each press of the 3 x 3 grid is off, mm: what a careful hand
// leaves (the projective fit's RMS is about 0.04 mm).
constexpr double kHand[9][2] = {{0.04, -0.03}, {-0.05, 0.02}, {0.01, 0.05},  {-0.03, -0.04}, {0.05, 0.01},
                                {-0.02, 0.04}, {0.03, -0.05}, {-0.04, -0.01}, {0.02, 0.03}};

struct SuspectCase {
  const char* name;
  int misPressed;  // the point (from 1) pressed 2 mm off in X; 0: none
  const char* shown;  // the line below the table; empty: no such line
};
void PrintTo(const SuspectCase& c, std::ostream* os) { *os << c.name; }

class CalibrationSuspect : public ::testing::TestWithParam<SuspectCase> {};

TEST_P(CalibrationSuspect, MarkedOnlyWhereAPointWasMisPressed) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  const SuspectCase& c = GetParam();
  TempDir dir;
  std::string script = "wait-command PO";
  std::string keys;
  for (int i = 0; i < 9; ++i) {
    const double sx = 40 + 150 * (i % 3), sy = 30 + 120 * (i / 3);
    const double* h = kSeen;
    const double w = h[6] * sx + h[7] * sy + h[8];
    double tx = (h[0] * sx + h[1] * sy + h[2]) / w + kHand[i][0];
    const double ty = (h[3] * sx + h[4] * sy + h[5]) / w + kHand[i][1];
    if (i + 1 == c.misPressed) tx += 2;
    char press[80];
    std::snprintf(press, sizeof press, "; press Z %.3f %.3f", tx * 10, ty * 10);
    script += press;
    keys += " " + std::to_string(static_cast<int>(sx)) + " Enter " + std::to_string(static_cast<int>(sy)) + " Enter";
  }
  script += "; press 1 0 0";
  TestTablet tablet(script);
  Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_MODEM_LINES=ignore MIRUDAN_COM1=" +
                tablet.devicePath() + " " + MIRUDAN_BINARY + " --calibrate sheet.cal 2>err; sleep 30",
            26, 80);
  tablet.start();
  ASSERT_TRUE(tmux.waitFor("シート校正モード")) << tmux.screen();
  tmux.keys(keys);
  ASSERT_TRUE(tablet.waitDone(30s));
  ASSERT_TRUE(tmux.waitFor("RETURNで")) << tmux.screen();
  const std::string table = tmux.screen();
  if (*c.shown == '\0') {
    EXPECT_EQ(table.find("押し違いの疑い"), std::string::npos) << table;
  } else {
    EXPECT_NE(table.find(c.shown), std::string::npos) << table;
  }
  // RETURN takes the default model, the projective one (a second time when
  // its RMS is above 0.5 mm), and RETURN ends.
  tmux.keys("Enter");
  if (!tmux.waitFor("[RETURN]で終了します", 2s)) tmux.keys("Enter");
  ASSERT_TRUE(tmux.waitFor("[RETURN]で終了します")) << tmux.screen();
  tmux.keys("Enter");
  std::string text;
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    text = testsupport::readFile(dir.file("sheet.cal"));
  }
  const platform::Result<digitizer::Calibration> cal = digitizer::parseCalibration(text);
  ASSERT_TRUE(cal) << cal.failure().detail;
  EXPECT_EQ(cal->model, digitizer::CalibrationModel::Projective);
  if (c.misPressed == 0) {
    EXPECT_LT(cal->rms, 0.06) << "a sheet pressed as the case says";
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, CalibrationSuspect,
                         ::testing::Values(SuspectCase{"InPerspective", 0, ""},
                                           SuspectCase{"InPerspectiveOnePointOff", 5, "押し違いの疑い: 点 5 "}),
                         [](const ::testing::TestParamInfo<SuspectCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace mirudan
