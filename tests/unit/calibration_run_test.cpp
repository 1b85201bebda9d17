// The sheet calibration run and a digitizing run through its calibration, in
// one process: the keyboard scripted, the tablet a scripted port, the files
// real files in a temporary directory.
#include "run/calibration_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/console/keyboard.h"
#include "platform/screen/screen_model.h"
#include "run/run.h"
#include "support/run_station.h"
#include "support/scripted_port.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "texts.h"

namespace mirudan {
namespace {

using digitizer::Calibration;
using digitizer::CalibrationModel;
using digitizer::ControlPoint;
using testsupport::LentPort;
using testsupport::ScriptedPort;
using testsupport::readFile;
using testsupport::rowBytes;

// The sheet laid on the tablet askew: stretched 0.3 % in X, turned by 1.5
// degrees, shifted by (20, 10) mm. Tablet units, as a tablet would send them
// (to 0.0001 of a unit, so nothing of the test's own rounding shows).
void onTablet(double sx, double sy, double& tx, double& ty) {
  const double a = 1.5 * M_PI / 180;
  const double x = sx * 1.003, y = sy;
  tx = (std::cos(a) * x - std::sin(a) * y + 20) * 10;
  ty = (std::sin(a) * x + std::cos(a) * y + 10) * 10;
}

std::string skewedRecord(double sx, double sy, int code) {
  double tx, ty;
  onTablet(sx, sy, tx, ty);
  char x[32], y[32];
  std::snprintf(x, sizeof x, "%.4f", tx);
  std::snprintf(y, sizeof y, "%.4f", ty);
  return ScriptedPort::record(x, y, std::to_string(code));
}

// A run station with the scripted port it lends to the calibration.
class Rig : public testsupport::RunStation {
 public:
  std::string path() const { return dir.file("sheet.cal"); }

  run::RunOutcome calibrate(const std::optional<Calibration>& previous = std::nullopt,
                            platform::SheetOverlay* overlay = nullptr) {
    run::CalibrationPlatform p{console, screen, *files,
                               [this] { return std::unique_ptr<platform::Port>(std::make_unique<LentPort>(port)); },
                               nullptr, nullptr, [] { return std::string("2026-12-21T01:02:03Z"); }, overlay};
    return run::runCalibration(path(), previous, p);
  }

  Calibration written() {
    platform::Result<Calibration> c = digitizer::parseCalibration(readFile(path()));
    EXPECT_TRUE(c) << c.failure().detail;
    return c ? *c : Calibration{};
  }

  ScriptedPort port;
};

// The four grid crossings registered in the tests.
const double kGrid[4][2] = {{50, 50}, {250, 50}, {250, 200}, {50, 200}};

// The text strip's part of a row (columns 1 to 21), trailing blanks
// dropped: the frame's columns carry the points' labels.
std::string stripBytes(const platform::ScreenModel& screen, int row) {
  std::string r = rowBytes(screen, row).substr(0, 21);
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

std::string number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

TEST(CalibrationRun, RegistersTakesBackAndWrites) {
  Rig rig;
  // Points 1 and 2; point 3 typed wrong, taken back with BACKSPACE and
  // pressed again; point 4; button 1 finishes; RETURN takes the default
  // model and RETURN ends.
  for (int i = 0; i < 4; ++i) {
    if (i == 2) {
      rig.type({"260", "200"});
      rig.keyboard.pushBackspace();
      rig.port.add(skewedRecord(kGrid[2][0], kGrid[2][1], 1));
    }
    rig.type({number(kGrid[i][0]), number(kGrid[i][1])});
    rig.port.add(skewedRecord(kGrid[i][0], kGrid[i][1], 1));
  }
  rig.port.add(skewedRecord(0, 0, 2));
  rig.type({"", ""});

  run::RunOutcome out = rig.calibrate();
  EXPECT_EQ(out.status, 0);
  EXPECT_FALSE(out.message);
  const std::vector<std::string> commands = {"SC6350,4620", "OC0", "ST", "PO"};
  EXPECT_EQ(rig.port.commands(), commands);
  EXPECT_TRUE(rig.port.closed());

  const Calibration c = rig.written();
  ASSERT_EQ(c.points.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.points[static_cast<std::size_t>(i)].sheetX, kGrid[i][0]) << i;
    EXPECT_EQ(c.points[static_cast<std::size_t>(i)].sheetY, kGrid[i][1]) << i;
  }
  // The stretch makes the affine model the default; it holds the sheet to
  // the precision of the records (single precision tablet units).
  EXPECT_EQ(c.model, CalibrationModel::Affine);
  EXPECT_LT(c.rms, 0.001);
  EXPECT_EQ(c.date, "2026-12-21T01:02:03Z");

  // The table stays on the screen with the file's name below it.
  const CalibrationTexts& t = calibrationTexts();
  EXPECT_NE(rowBytes(rig.screen, 3).find(t.model[1]), std::string::npos);
  EXPECT_EQ(rowBytes(rig.screen, 5).substr(0, 4), " 1  ");
  EXPECT_EQ(rowBytes(rig.screen, 8).substr(0, 4), " 4  ") << "an exact fit marks no point as mis-pressed";
  EXPECT_EQ(rowBytes(rig.screen, 9).substr(0, 3), t.row_rms);
  EXPECT_EQ(rowBytes(rig.screen, 23).rfind(t.saved + rig.path(), 0), 0u);
  EXPECT_NE(rig.screen.status().text().find(t.model[1]), std::string::npos);
}

// Pressing a point again from the table: its screen tells that button 1 and
// BACKSPACE go back to the table, not that they finish or take a point
// back; the new press replaces the old one.
TEST(CalibrationRun, PressAgainScreenTellsTheWayBack) {
  Rig rig;
  for (int i = 0; i < 4; ++i) {
    rig.type({number(kGrid[i][0]), number(kGrid[i][1])});
    rig.port.add(skewedRecord(kGrid[i][0] + (i == 1 ? 2 : 0), kGrid[i][1], 1));
  }
  rig.port.add(skewedRecord(0, 0, 2));
  rig.type({"P2"});
  std::vector<std::string> helpRows;
  rig.port.onChunk(5, [&] {
    for (int row = 3; row <= 5; ++row) helpRows.push_back(stripBytes(rig.screen, row));
  });
  rig.port.add(skewedRecord(kGrid[1][0], kGrid[1][1], 1));
  rig.type({"", ""});
  ASSERT_EQ(rig.calibrate().status, 0);
  const CalibrationTexts& t = calibrationTexts();
  const auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  EXPECT_EQ(helpRows, (std::vector<std::string>{trimmed(t.help[0]), trimmed(t.help_again[0]),
                                                trimmed(t.help_again[1])}));
  EXPECT_LT(rig.written().rms, 0.001) << "the press 2 mm off was replaced";
}

// Each refusal shows its message and asks for another point; the run ends
// with the points that were taken.
TEST(CalibrationRun, RefusedPointsAndEmptyXFinishes) {
  Rig rig;
  std::vector<std::string> messages;
  struct Step {
    std::string record;
    std::vector<std::string> typed;
  } steps[] = {
      {ScriptedPort::record(0, 0, 2), {}},                             // button 1 with no point: too few
      {ScriptedPort::record(1000, 1000, 1), {"100", "100"}},           // point 1
      {ScriptedPort::record(1004, 1003, 1), {}},                       // the same place: no coordinates asked
      {ScriptedPort::record(3000, 1000, 1), {"300", "100"}},           // point 2
      {ScriptedPort::record(2000, 1000, 1), {"200", "100"}},           // point 3, on the line through both
      {ScriptedPort::record(5000, 5000, 1), {""}},                     // finishing with all on one line
      {ScriptedPort::record(2000, 3000, 1), {"300", "100.5"}},         // point 2's sheet coordinates
      {ScriptedPort::record(2000, 3000, 1), {"abc", "200", "x", "300"}},  // refused answers, point 3
      {ScriptedPort::record(5000, 5000, 1), {""}},                     // RETURN on an empty X
  };
  for (const Step& s : steps) {
    rig.port.add(s.record);
    rig.type(s.typed);
  }
  rig.type({"1", ""});  // the similarity, then RETURN ends
  // What the message rows say each time the next press is awaited.
  for (std::size_t i = 1; i < std::size(steps); ++i)
    rig.port.onChunk(i, [&] { messages.push_back(stripBytes(rig.screen, 18)); });

  EXPECT_EQ(rig.calibrate().status, 0);
  const CalibrationTexts& t = calibrationTexts();
  const std::vector<std::string> expected = {t.too_few, "", t.same_place, "", "", t.collinear, t.same_sheet,
                                             ""};
  EXPECT_EQ(messages, expected);
  const Calibration c = rig.written();
  ASSERT_EQ(c.points.size(), 4u);
  EXPECT_EQ(c.points[2].tabletX, 200);
  EXPECT_EQ(c.points[2].sheetX, 200);
  EXPECT_EQ(c.points[2].sheetY, 100);
  EXPECT_EQ(c.points[3].tabletY, 300);
  EXPECT_EQ(c.points[3].sheetX, 200);
  EXPECT_EQ(c.points[3].sheetY, 300);
  EXPECT_EQ(c.model, CalibrationModel::Similarity);
}

TEST(CalibrationRun, RecalibrationAsksOnlyForThePresses) {
  Calibration previous;
  for (const auto& g : kGrid) previous.points.push_back({g[0] + 20, g[1] + 10, g[0], g[1]});
  previous.model = CalibrationModel::Affine;
  // The sheet taped on again 5 mm further right and 3 mm lower.
  Rig rig;
  for (const auto& g : kGrid) rig.port.addRecord(static_cast<float>((g[0] + 25) * 10), static_cast<float>((g[1] + 7) * 10), 1);
  rig.type({"", ""});
  std::string firstPrompt;
  rig.port.onChunk(0, [&] { firstPrompt = rowBytes(rig.screen, 15); });

  EXPECT_EQ(rig.calibrate(previous).status, 0);
  EXPECT_EQ(firstPrompt, "X = 50");
  const Calibration c = rig.written();
  ASSERT_EQ(c.points.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.points[i].sheetX, previous.points[i].sheetX);
    EXPECT_EQ(c.points[i].sheetY, previous.points[i].sheetY);
    EXPECT_NEAR(c.points[i].tabletX, previous.points[i].tabletX + 5, 1e-4);
  }
  EXPECT_EQ(c.model, CalibrationModel::Similarity) << "a pure shift";
  double sx, sy;
  c.transform.apply(75, 57, sx, sy);
  EXPECT_NEAR(sx, 50, 1e-4);
  EXPECT_NEAR(sy, 50, 1e-4);
}

// Sheet coordinates typed with Japanese on: full-width digits, sign and
// point are the numbers they show.
TEST(CalibrationRun, FullWidthSheetCoordinatesAreTheirNumbers) {
  Rig rig;
  rig.port.addRecord(1000, 1000, 1);
  rig.type({testsupport::sjis("２５０"), testsupport::sjis("－１２．５")});
  rig.port.addRecord(3000, 1000, 1);
  rig.type({testsupport::sjis("４５０"), "-12.5"});
  rig.port.addRecord(0, 0, 2);
  rig.type({"", ""});
  EXPECT_EQ(rig.calibrate().status, 0);
  const Calibration c = rig.written();
  ASSERT_EQ(c.points.size(), 2u);
  EXPECT_EQ(c.points[0].sheetX, 250);
  EXPECT_EQ(c.points[0].sheetY, -12.5);
  EXPECT_EQ(c.points[1].sheetX, 450);
}

// With the table the sheet window shows every point with its number and its
// residual arrow (100 times as long) under the default model; a point left
// out is marked as such, with its error at the fit made without it.
TEST(CalibrationRun, SheetWindowShowsTheResidualArrows) {
  const double five[5][2] = {{50, 50}, {250, 50}, {250, 200}, {50, 200}, {150, 125}};
  for (const bool leaveOut : {false, true}) {
    SCOPED_TRACE(leaveOut ? "point 5 left out" : "all five");
    Rig rig;
    platform::SheetOverlay overlay;
    for (int i = 0; i < 5; ++i) {
      double tx, ty;
      onTablet(five[i][0], five[i][1], tx, ty);
      rig.port.addRecord(static_cast<float>(tx + (i == 4 ? 20 : 0)), static_cast<float>(ty), 1);
      rig.type({number(five[i][0]), number(five[i][1])});
    }
    rig.port.addRecord(0, 0, 2);
    // The default model (projective, RMS 0.7 mm: chosen twice), or the
    // affine one without point 5.
    if (leaveOut) rig.type({"D5", "", ""});
    else rig.type({"", "", ""});
    ASSERT_EQ(rig.calibrate(std::nullopt, &overlay).status, 0);
    const Calibration c = rig.written();
    const std::vector<platform::SheetOverlay::Mark>& marks = overlay.marks();
    ASSERT_EQ(marks.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const platform::SheetOverlay::Mark& m = marks[i];
      EXPECT_EQ(m.label, std::to_string(i + 1));
      ASSERT_TRUE(m.arrowTo);
      const double length = std::hypot(m.arrowTo->x - m.at.x, m.arrowTo->y - m.at.y);
      if (i < 4 || !leaveOut) {
        EXPECT_EQ(m.kind, platform::SheetOverlay::MarkKind::ControlPoint);
        EXPECT_NEAR(length, 100 * c.residual[i], 0.5);
      } else {
        EXPECT_EQ(m.kind, platform::SheetOverlay::MarkKind::LeftOutControlPoint);
        EXPECT_NEAR(length, 200, 2) << "the 2 mm it was pressed off";
      }
    }
    // The bad press points back to its crossing, on the left.
    EXPECT_LT(marks[4].arrowTo->x, marks[4].at.x - 50);
  }
}

TEST(CalibrationRun, EndKeyLeavesTheFileAsItWas) {
  Rig rig;
  {
    std::unique_ptr<platform::OutputFile> f = rig.files->create(rig.path());
    f->append("kept\n");
    f->close();
  }
  rig.type({"100", "100"});
  rig.port.addRecord(1000, 1000, 1);
  rig.port.addRecord(3000, 1000, 1);
  rig.port.markEndKeyAt(1, rig.trap);
  run::RunOutcome out = rig.calibrate();
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(readFile(rig.path()), "kept\n");
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(rowBytes(rig.screen, r), "") << r;
}

// The DXF values of LINE and POINT coordinates (group codes 10, 20, 11,
// 21) and every other line of the file.
struct DxfParts {
  std::vector<double> coordinates;
  std::vector<std::string> rest;
};
DxfParts parts(const std::string& dxf) {
  DxfParts p;
  std::istringstream in(dxf);
  std::string code, value;
  while (std::getline(in, code) && std::getline(in, value)) {
    if (code == " 10 \r" || code == " 20 \r" || code == " 11 \r" || code == " 21 \r") {
      p.coordinates.push_back(std::stod(value));
    } else {
      p.rest.push_back(code + value);
    }
  }
  return p;
}

// A square and a point digitized on the skewed sheet with the calibration
// give the DXF of the same session on the square sheet, to 0.01 mm.
TEST(CalibrationRun, SkewedSheetThroughTheCalibrationComesOutSquare) {
  std::vector<ControlPoint> control;
  for (const auto& g : kGrid) {
    ControlPoint p{0, 0, g[0], g[1]};
    onTablet(g[0], g[1], p.tabletX, p.tabletY);
    p.tabletX /= 10;
    p.tabletY /= 10;
    control.push_back(p);
  }
  const digitizer::CalibrationFit fit = digitizer::fitAll(control);
  const digitizer::SheetTransform& sheet = fit.models[1].transform;

  const double square[4][2] = {{100, 80}, {200, 80}, {200, 180}, {100, 180}};
  std::string dxf[2];
  for (int skewed = 0; skewed < 2; ++skewed) {
    Rig rig;
    rig.type({rig.dir.file("zu"), "1", ""});
    auto add = [&](double x, double y, int code) {
      if (skewed) {
        rig.port.add(skewedRecord(x, y, code));
      } else {
        rig.port.addRecord(static_cast<float>(x * 10), static_cast<float>(y * 10), static_cast<float>(code));
      }
    };
    for (const auto& c : square) add(c[0], c[1], 1);
    add(square[0][0], square[0][1], 3);  // closed back to its first point
    add(0, 0, 4);                        // to point mode
    add(150.25, 130.75, 1);
    rig.port.markEndKeyAt(rig.port.delivered() + 7, rig.trap);
    add(0, 0, 1);
    run::RunPlatform p{rig.console, rig.screen, *rig.files,
                       [&rig] { return std::unique_ptr<platform::Port>(std::make_unique<LentPort>(rig.port)); },
                       nullptr, nullptr};
    EXPECT_EQ(run::runSystem("", p, skewed ? &sheet : nullptr).status, 0);
    dxf[skewed] = readFile(rig.dir.file("zu.DXF"));
  }
  const DxfParts square_ = parts(dxf[0]), skewed_ = parts(dxf[1]);
  EXPECT_EQ(skewed_.rest, square_.rest) << "everything but the coordinates is the same";
  ASSERT_EQ(skewed_.coordinates.size(), square_.coordinates.size());
  ASSERT_GE(square_.coordinates.size(), 4u * 4 + 2) << "the square's LINEs and the POINT";
  for (std::size_t i = 0; i < square_.coordinates.size(); ++i)
    EXPECT_NEAR(skewed_.coordinates[i], square_.coordinates[i], 0.01) << i;
}

}  // namespace
}  // namespace mirudan
