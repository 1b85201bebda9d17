// The scan tablet through the real binary: pointer files on scans the test
// draws itself give exactly the DXF file of the equivalent tablet records,
// with the positions to 0.001 mm; scans and pointer files that cannot be used
// stop the run before the dialogue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "devices/scan/scan_writer.h"
#include "digitizer/calibration_file.h"
#include "support/dxf_check.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using platform::ScanFormat;
using testsupport::readFile;
using testsupport::shell;
using testsupport::TempDir;
using testsupport::writeFile;
using Kind = ScanFormat::Kind;

// A white scan with a black cross at each of `marks` (the positions a
// person would press).
std::string drawScan(const TempDir& dir, const std::string& name, std::int64_t width, std::int64_t height,
                     const ScanFormat& format, const std::vector<std::pair<double, double>>& marks) {
  const std::string path = dir.file(name);
  std::string why;
  const bool written = platform::writeScan(
      path, width, height, format,
      [&](std::int64_t row, std::span<std::uint8_t> grey) {
        for (std::size_t c = 0; c < grey.size(); ++c) {
          grey[c] = 255;
          for (const auto& [u, v] : marks) {
            const double du = std::fabs(static_cast<double>(c) + 0.5 - u);
            const double dv = std::fabs(static_cast<double>(row) + 0.5 - v);
            if ((du < 1 && dv < 6) || (dv < 1 && du < 6)) grey[c] = 0;
          }
        }
      },
      why);
  EXPECT_TRUE(written) << why;
  return path;
}

struct Press {
  double u, v;
  char button;  // Z, 1, 2, 3
};

// The run's answers: file name, scale 1/1 (the DXF file in sheet mm),
// interval 5.
const char* const kAnswers = "zu\\n1\\n5\\n";

// Runs the binary in `dir` with the settings; its exit status, standard
// error in `err`.
int run(const TempDir& dir, const std::string& settings, std::string& err, const std::string& args = "txt",
        const std::string& answers = kAnswers) {
  testsupport::ShellResult r = shell("cd '" + dir.path() + "' && printf '" + answers +
                                     "' | env -u MIRUDAN_RECORD -u MIRUDAN_CALIBRATION MIRUDAN_DISPLAY=none " +
                                     settings + " '" + MIRUDAN_BINARY + "' " + args + " 2>stderr");
  err = readFile(dir.file("stderr"));
  return r.status;
}

// The LINE ends and POINT positions of a DXF file, in order.
std::vector<std::pair<double, double>> positionsOf(const std::string& dxf) {
  std::istringstream in(dxf);
  std::string code, value;
  std::vector<std::pair<double, double>> out;
  double x = 0;
  while (std::getline(in, code) && std::getline(in, value)) {
    if (code == " 10 \r" || code == " 11 \r") x = std::stod(value);
    if (code == " 20 \r" || code == " 21 \r") out.emplace_back(x, std::stod(value));
  }
  return out;
}

struct ScanCase {
  const char* name;
  ScanFormat format;
  std::int64_t width, height;
  double dpi;                // the resolution the run uses
  const char* dpiSetting;    // MIRUDAN_SCAN_DPI, or ""
  std::vector<Press> presses;
};

// A case is shown by its name in the test list, not as a dump of its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanTablets : public ::testing::TestWithParam<ScanCase> {};

// The pointer file presses the buttons at the scan positions; the same
// presses as tablet records (x = u / dpi * 25.4 mm, y = (H - v) / dpi *
// 25.4 mm, in 0.1 mm with three decimals) replayed give the same DXF file
// byte for byte, and the positions in it are those to 0.001 mm.
TEST_P(ScanTablets, PointerFileGivesTheDxfOfTheEquivalentRecords) {
  const ScanCase& c = GetParam();
  TempDir dir;
  std::vector<std::pair<double, double>> marks;
  for (const Press& p : c.presses) marks.emplace_back(p.u, p.v);
  const std::string scan = drawScan(dir, std::string("sheet.") + c.name, c.width, c.height, c.format, marks);

  std::string pointer = "# the presses\n0 0 0 -\n";
  std::string records;
  std::int64_t ms = 0;
  std::vector<std::pair<double, double>> expectMm;
  for (const Press& p : c.presses) {
    char line[160];
    std::snprintf(line, sizeof line, "%lld %.3f %.3f -\n%lld %.3f %.3f %c\n%lld %.3f %.3f -\n",
                  static_cast<long long>(ms + 100), p.u, p.v, static_cast<long long>(ms + 110), p.u, p.v, p.button,
                  static_cast<long long>(ms + 150), p.u, p.v);
    pointer += line;
    ms += 200;
    // In the written order: millimetres, then tablet units.
    const double x = p.u / c.dpi * 25.4 * 10, y = (static_cast<double>(c.height) - p.v) / c.dpi * 25.4 * 10;
    const int code = p.button == 'Z' ? 1 : p.button - '0' + 1;
    std::snprintf(line, sizeof line, "T,%.3f,%.3f,%d\r\n", x, y, code);
    records += line;
    if (p.button == 'Z' || p.button == '1' || p.button == '2') expectMm.emplace_back(x / 10, y / 10);
  }
  writeFile(dir.file("presses.pointer"), pointer);
  writeFile(dir.file("presses.rec"), records);

  const std::string dpi = *c.dpiSetting ? std::string(" MIRUDAN_SCAN_DPI=") + c.dpiSetting : "";
  std::string err;
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan + " MIRUDAN_POINTER=presses.pointer" + dpi, err), 0) << err;
  const std::string fromScan = readFile(dir.file("zu.DXF"));
  const std::string textFromScan = readFile(dir.file("zu.TXT"));
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=replay:presses.rec", err), 0) << err;
  EXPECT_EQ(fromScan, readFile(dir.file("zu.DXF")));
  EXPECT_EQ(textFromScan, readFile(dir.file("zu.TXT")));

  const testsupport::DxfParts parts = testsupport::checkDxf(fromScan);
  EXPECT_EQ(parts.problem, "");
  EXPECT_TRUE(parts.trailer);
  // Every position the drawing holds is one of the presses, to 0.001 mm.
  const std::vector<std::pair<double, double>> got = positionsOf(fromScan);
  ASSERT_FALSE(got.empty());
  for (const auto& [x, y] : got) {
    double best = 1e9;
    for (const auto& [ex, ey] : expectMm) best = std::min(best, std::max(std::fabs(x - ex), std::fabs(y - ey)));
    EXPECT_LT(best, 0.001) << "(" << x << ", " << y << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, ScanTablets,
    ::testing::Values(
        // line mode: an open chain of three segments, ended with button 1
        ScanCase{"line.png", {Kind::Png, 300.0}, 1240, 877, 300, "",
                 {{100.5, 800.25, 'Z'}, {640.125, 120.75, 'Z'}, {1200.001, 400.5, 'Z'}, {900, 860.333, '1'}}},
        // line mode, closed with button 2, on a 600 dpi tiled TIFF
        ScanCase{"closed.tif", {Kind::Tiff, 600.0, false, true}, 2480, 1754, 600, "",
                 {{200, 1500, 'Z'}, {2200.5, 1500.5, 'Z'}, {1200.25, 100.125, 'Z'}, {200, 1500, '2'}}},
        // point mode (button 3 first) on a colour JPEG
        ScanCase{"points.jpg", {Kind::Jpeg, 200.0, true}, 800, 600, 200, "",
                 {{10, 10, '3'}, {50.5, 550.5, 'Z'}, {400.25, 300.75, '1'}, {750.999, 20.001, 'Z'}}},
        // the setting supplies a scan's missing resolution
        ScanCase{"stated.png", {Kind::Png, std::nullopt}, 500, 400, 150, "150",
                 {{10, 10, '3'}, {250, 200, 'Z'}, {499.5, 0.5, 'Z'}}},
        // and overrides a stated one
        ScanCase{"override.tif", {Kind::Tiff, 72.0}, 500, 400, 400.5, "400.5",
                 {{20.5, 380.25, 'Z'}, {480, 10, 'Z'}, {250, 200, '1'}}}),
    [](const auto& scanCase) {
      std::string n = scanCase.param.name;
      for (char& ch : n) {
        if (ch == '.') ch = '_';
      }
      return n;
    });

// A scan or a pointer file that cannot be used stops the run before the
// dialogue with one line naming it, exit status 2; nothing is written, a
// drawing already there included.
TEST(ScanTablet, UnusableScansAndPointerFilesStopTheRunBeforeTheDialogue) {
  TempDir dir;
  const std::string good = drawScan(dir, "good.png", 100, 80, {Kind::Png, 300.0}, {});
  drawScan(dir, "bare.png", 100, 80, {Kind::Png, std::nullopt}, {});
  writeFile(dir.file("broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "no image in here");
  writeFile(dir.file("ok.pointer"), "0 10 10 Z\n");
  writeFile(dir.file("bad.pointer"), "0 10 10 Z\n20 10 10 -\n10 11 11 -\n");
  struct Case {
    std::string settings;
    std::string line;  // standard error, whole
  };
  const Case cases[] = {
      {"MIRUDAN_COM1=scan:missing.png MIRUDAN_POINTER=ok.pointer",
       "mirudan: MIRUDAN_COM1=scan:missing.png: No such file or directory\n"},
      {"MIRUDAN_COM1=scan:bare.png MIRUDAN_POINTER=ok.pointer",
       "mirudan: MIRUDAN_COM1=scan:bare.png: the file states no resolution; set it with MIRUDAN_SCAN_DPI=N "
       "(dots per inch)\n"},
      {"MIRUDAN_COM1=scan:broken.png MIRUDAN_POINTER=ok.pointer",
       "mirudan: MIRUDAN_COM1=scan:broken.png: not a PNG, JPEG or TIFF image that can be read"},
      {"MIRUDAN_COM1=scan:" + good + " MIRUDAN_POINTER=bad.pointer",
       "mirudan: MIRUDAN_POINTER=bad.pointer: line 3: MS 10 comes before the line above (20)\n"},
      {"MIRUDAN_COM1=scan:" + good + " MIRUDAN_POINTER=missing.pointer",
       "mirudan: MIRUDAN_POINTER=missing.pointer: No such file or directory\n"},
      {"MIRUDAN_COM1=scan:" + good,
       "mirudan: MIRUDAN_COM1=scan:" + good +
           ": the scan tablet's pointer is the mouse in the window; with another display set MIRUDAN_POINTER to a "
           "pointer file\n"},
  };
  writeFile(dir.file("zu.DXF"), "an earlier drawing");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    std::string err;
    EXPECT_EQ(run(dir, c.settings + " MIRUDAN_RECORD=tablet.rec MIRUDAN_POINTER_RECORD=pointer.txt", err), 2);
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(readFile(dir.file("zu.DXF")), "an earlier drawing");
    EXPECT_FALSE(testsupport::fileExists(dir.file("zu.TXT")));
    EXPECT_FALSE(testsupport::fileExists(dir.file("tablet.rec")));
    EXPECT_FALSE(testsupport::fileExists(dir.file("pointer.txt")));
  }
}

// MIRUDAN_POINTER_RECORD writes the pointer as the run took it: played back,
// the copy gives the same drawing; MIRUDAN_RECORD still holds the tablet's
// records.
TEST(ScanTablet, ThePointerRecordPlaysBackTheSameDrawing) {
  TempDir dir;
  const std::string scan = drawScan(dir, "sheet.png", 400, 300, {Kind::Png, 254.0}, {});
  writeFile(dir.file("first.pointer"),
            "0 10 10 -\n5 10.25 290 Z\n9 10.25 290 -\n30 390 290.5 Z\n31 390 290.5 -\n60 200 10 1\n70 200 10 -\n");
  std::string err;
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan +
                         " MIRUDAN_POINTER=first.pointer MIRUDAN_POINTER_RECORD=copy.pointer MIRUDAN_RECORD=tablet.rec",
                err),
            0)
      << err;
  const std::string first = readFile(dir.file("zu.DXF"));
  EXPECT_EQ(readFile(dir.file("copy.pointer")),
            "0 10 10 -\n5 10.25 290 Z\n9 10.25 290 -\n30 390 290.5 Z\n31 390 290.5 -\n60 200 10 1\n70 200 10 -\n");
  EXPECT_EQ(readFile(dir.file("tablet.rec")), "SC,10.25,10,1\r\nSC,390,9.5,1\r\nSC,200,290,2\r\n");
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan + " MIRUDAN_POINTER=copy.pointer", err), 0) << err;
  EXPECT_EQ(readFile(dir.file("zu.DXF")), first);
}

// --calibrate on a scan takes the control points from a pointer file with no
// display: four grid crossings of a scan that lies 1 degree askew are
// pressed, their sheet coordinates typed, and the fit maps them back.
TEST(ScanTablet, CalibrationTakesItsPointsFromThePointer) {
  TempDir dir;
  const double a = 1.0 * M_PI / 180;
  const double grid[4][2] = {{20, 20}, {120, 20}, {120, 80}, {20, 80}};  // sheet mm
  std::string pointer;
  std::string typed;
  std::int64_t ms = 0;
  for (const auto& g : grid) {
    // The crossing on the 300 dpi scan (1500 x 1200 pixels), turned by a.
    const double xmm = std::cos(a) * g[0] - std::sin(a) * g[1] + 5;
    const double ymm = std::sin(a) * g[0] + std::cos(a) * g[1] + 3;
    const double u = xmm / 25.4 * 300, v = 1200 - ymm / 25.4 * 300;
    char line[128];
    std::snprintf(line, sizeof line, "%lld %.3f %.3f Z\n%lld %.3f %.3f -\n", static_cast<long long>(ms),
                  u, v, static_cast<long long>(ms + 20), u, v);
    pointer += line;
    ms += 100;
    typed += std::to_string(static_cast<int>(g[0])) + "\\n" + std::to_string(static_cast<int>(g[1])) + "\\n";
  }
  pointer += std::to_string(ms) + " 10 10 1\n" + std::to_string(ms + 20) + " 10 10 -\n";
  typed += "\\n\\n";
  writeFile(dir.file("points.pointer"), pointer);
  const std::string scan = drawScan(dir, "sheet.tif", 1500, 1200, {Kind::Tiff, 300.0}, {});
  std::string err;
  ASSERT_EQ(run(dir, "MIRUDAN_COM1=scan:" + scan + " MIRUDAN_POINTER=points.pointer", err, "--calibrate sheet.cal",
                typed),
            0)
      << err;
  platform::Result<digitizer::Calibration> c = digitizer::parseCalibration(readFile(dir.file("sheet.cal")));
  ASSERT_TRUE(c) << c.failure().detail << "\n" << readFile(dir.file("sheet.cal"));
  EXPECT_EQ(c->points.size(), 4u);
  EXPECT_LT(c->rms, 0.001);
}

}  // namespace
}  // namespace mirudan
