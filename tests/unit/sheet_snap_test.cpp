// Ink snapping where the scan's pointer becomes tablet records: presses in
// the point setting, the stream while a button is held, the radius through
// the zoom, and snapping off leaving the positions as they come.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "devices/scan/pointer_file.h"
#include "devices/scan/scan_tablet.h"
#include "devices/port/tablet_engine.h"
#include "platform/screen/status_line.h"
#include "render/line_work.h"
#include "snap/sheet_snap.h"

namespace {

using mirudan::platform::PixelWindow;
using mirudan::platform::ScanCursor;
using mirudan::platform::SheetMapping;
using mirudan::platform::TabletEngine;
namespace snap = mirudan::snap;

// A rendered scan held in memory as a sheet.
class RenderedSheet : public mirudan::platform::SheetImage {
 public:
  explicit RenderedSheet(cv::Mat grey) : grey_(std::move(grey)) {}
  std::int64_t width() const override { return grey_.cols; }
  std::int64_t height() const override { return grey_.rows; }
  double dpi() const override { return 300; }
  // The caller must ask for a window inside the sheet, because row and column go to the matrix
  // unclamped. Output rows are packed at w.width bytes, so pixel (x, y) of the window lands at y *
  // w.width + x whatever the matrix's own row stride.
  void readGrey(const PixelWindow& w, std::span<std::uint8_t> out) override {
    ++reads;
    for (std::int64_t r = 0; r < w.height; ++r) {
      const std::uint8_t* row = grey_.ptr<std::uint8_t>(static_cast<int>(w.y + r)) + w.x;
      std::copy(row, row + w.width, out.begin() + r * w.width);
    }
  }
  // Leaves the output untouched and does not count, so reads tells of full-resolution reading
  // alone.
  void readReduced(const PixelWindow&, int, int, std::span<std::uint8_t>) override {}
  // Counts calls, not pixels. The tests compare it with 0 to show that a path never looked at the
  // scan.
  int reads = 0;

 private:
  cv::Mat grey_;
};

// A 300 dpi scan with a horizontal 0.35 mm line along v = 100.
RenderedSheet lineSheet() {
  mirudan::linework::Drawing d;
  d.line({10, 100}, {190, 100});
  mirudan::linework::Ink ink;
  // The width is in scan pixels: 0.35 mm / 25.4 * 300 dpi is about 4.1.
  ink.width = 4.1;
  return RenderedSheet(mirudan::linework::render(d, 200, 200, ink));
}

struct Record {
  double x, y;
  int code;
};

// Splits what the engine has sent at each CR LF and keeps the lines that parse as a position
// record. Other lines are dropped silently, so callers check the size before they index.
std::vector<Record> records(TabletEngine& engine) {
  std::vector<Record> out;
  const std::string text = engine.takeOutput();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    Record r{};
    // sscanf returns 3 when both coordinates and the code were converted; a line with another
    // prefix or a missing field gives less.
    if (std::sscanf(line.c_str(), "SC,%lf,%lf,%d", &r.x, &r.y, &r.code) == 3) out.push_back(r);
    // Without a closing CR LF, end is npos: substr has already clipped the last line to the text,
    // and at must jump to the size, since npos + 2 would wrap round to 1 and loop again.
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return out;
}

TEST(ScanCursorSnap, PressLandsOnTheLineInThePointSetting) {
  RenderedSheet sheet = lineSheet();
  const SheetMapping mapping = SheetMapping::of(sheet);
  snap::SheetSnap snapping(sheet, true);
  ScanCursor cursor(mapping);
  cursor.setSnap(&snapping);
  TabletEngine engine("SC", TabletEngine::Resolution::Thousandths);
  // The same position goes in first with no button, so the read count and the raw position can be
  // checked before the press at that very place.
  cursor.update(engine, 80.25, 103.5, 0);
  EXPECT_EQ(sheet.reads, 0) << "a pointer moving with no press reads nothing";
  EXPECT_DOUBLE_EQ(engine.unitsY(), mapping.unitsY(103.5));
  cursor.update(engine, 80.25, 103.5, mirudan::platform::kButtonZ);
  const auto got = records(engine);
  ASSERT_EQ(got.size(), 1u);
  // The press is 3.5 pixels off the line. The record is mapped back from tablet units to scan
  // pixels, so the tolerance is 0.15 of a pixel.
  EXPECT_NEAR(mapping.scanV(got[0].y), 100.0, 0.15);
  // The line is horizontal, so its nearest point lies straight across from the press and u should
  // hardly change.
  EXPECT_NEAR(mapping.scanU(got[0].x), 80.25, 0.15);
}

TEST(ScanCursorSnap, OffOrAbsentGivesThePositionsAsTheyCome) {
  RenderedSheet sheet = lineSheet();
  const SheetMapping mapping = SheetMapping::of(sheet);
  snap::SheetSnap off(sheet, false);
  // A cursor with no snapping and one with snapping switched off must behave alike, so both go
  // through the same checks.
  for (snap::SheetSnap* s : {static_cast<snap::SheetSnap*>(nullptr), &off}) {
    ScanCursor cursor(mapping);
    cursor.setSnap(s);
    TabletEngine engine("SC", TabletEngine::Resolution::Thousandths);
    cursor.update(engine, 80.25, 103.5, mirudan::platform::kButtonZ);
    const auto got = records(engine);
    ASSERT_EQ(got.size(), 1u);
    // Compared as text, because the record was read back from the engine's rounded decimals while
    // the mapping gives a full double.
    EXPECT_EQ(TabletEngine::decimalText(got[0].x), TabletEngine::decimalText(mapping.unitsX(80.25)));
    EXPECT_EQ(TabletEngine::decimalText(got[0].y), TabletEngine::decimalText(mapping.unitsY(103.5)));
  }
  // The sheet is shared by both rounds, so this covers the null pointer and the switched-off
  // object together.
  EXPECT_EQ(sheet.reads, 0);
}

TEST(ScanCursorSnap, StreamIsDrawnOntoTheStrokeWhileAButtonIsHeld) {
  RenderedSheet sheet = lineSheet();
  const SheetMapping mapping = SheetMapping::of(sheet);
  snap::SheetSnap snapping(sheet, true);
  ScanCursor cursor(mapping);
  cursor.setSnap(&snapping);
  TabletEngine engine("SC", TabletEngine::Resolution::Thousandths);
  engine.takeCommandBytes("SW\r", 0);
  std::int64_t ms = 0;
  // Gives 21 samples, u from 40 to 120, while the clock runs from 0 to 400 ms in steps of 20.
  for (double u = 40; u <= 120; u += 4, ms += 20) {
    // The hand wavers up to 3 pixels either side of the line, far more than the 0.2 allowed after
    // snapping.
    const double v = 100 + 3 * std::sin(u / 7);
    cursor.update(engine, u, v, mirudan::platform::kButtonZ);
    // The tick follows the update so that the engine's time moves on with the new position already
    // in place.
    engine.tick(ms);
    EXPECT_NEAR(mapping.scanV(engine.unitsY()), 100.0, 0.2) << "at " << u;
  }
  // Buttons up: the position is the hand's again.
  cursor.update(engine, 130, 103, 0);
  EXPECT_DOUBLE_EQ(engine.unitsY(), mapping.unitsY(103));
  EXPECT_FALSE(records(engine).empty());
}

TEST(SheetSnapRadius, RadiusIsInScreenPixelsThroughTheZoom) {
  RenderedSheet sheet = lineSheet();
  // At the starting zoom the radius of 10 takes in the point 7.5 pixels away; at zoom 2 it is 10 /
  // 2 = 5 and does not.
  snap::SheetSnap snapping(sheet, true, 10);
  const snap::ScanPoint raw{80.5, 107.5};  // 7.5 scan pixels off the line
  EXPECT_TRUE(snapping.preview(raw).has_value());
  snapping.setZoom(2.0);  // 10 screen pixels are 5 scan pixels
  EXPECT_DOUBLE_EQ(snapping.radius(), 5.0);
  EXPECT_FALSE(snapping.preview(raw).has_value());
  // With no ink in reach a press is not refused: it comes back at 107.5, where it was made.
  EXPECT_DOUBLE_EQ(snapping.press(raw).v, raw.v);
  snapping.setZoom(0.5);
  // 10 / 0.5 = 20, so the point is well within reach again and the missing preview further down is
  // due to the switch alone.
  EXPECT_DOUBLE_EQ(snapping.radius(), 20.0);
  std::vector<bool> told;
  snapping.onSwitched([&told](bool on) { told.push_back(on); });
  snapping.setOn(false);
  // Repeats the state already set. The listener must stay quiet, which is why told ends with two
  // entries after three calls.
  snapping.setOn(false);
  EXPECT_FALSE(snapping.preview(raw).has_value());
  snapping.setOn(true);
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

TEST(SheetSnapRadius, PressesAtTheSheetsEdgeReadOnlyTheSheet) {
  RenderedSheet sheet = lineSheet();
  snap::SheetSnap snapping(sheet, true);
  // Two points lie just inside opposite corners, one is on the left border 9 pixels short of the
  // line's start, and one is wholly off the sheet. The search window around them would cross the
  // border, and readGrey does not clamp.
  for (const snap::ScanPoint raw : {snap::ScanPoint{0.2, 0.2}, snap::ScanPoint{199.9, 199.9},
                                    snap::ScanPoint{1, 100}, snap::ScanPoint{-30, -30}}) {
    const snap::ScanPoint got = snapping.press(raw);
    EXPECT_TRUE(std::isfinite(got.u) && std::isfinite(got.v));
  }
}

TEST(StatusLineSnap, ShowsTheSnappingState) {
  mirudan::platform::StatusLine status;
  status.setMode(1);
  // Taken after setMode, so the rise checked below comes from setSnap and not from the mode.
  const std::uint64_t before = status.version();
  status.setSnap("SNAP INK");
  EXPECT_GT(status.version(), before);
  EXPECT_NE(status.text().find("SNAP INK"), std::string::npos);
  status.setSnap("");
  EXPECT_EQ(status.text().find("SNAP"), std::string::npos);
}

}  // namespace
