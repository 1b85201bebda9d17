/*
 * Plays scripted tablet records through PointMode and checks what it leaves behind: DXF and text
 * output, the shared drawing values, text rows, screen pixels and the commands sent to the port.
 * Settings and earlier values are put on the rig first, then the records run and the results are
 * compared. Scripts close with a code 4 record, which ends the run without plotting a point,
 * except in the last test, where the end key stops it.
 */
#include "modes/point_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/key_trap.h"
#include "support/mode_rig.h"
#include "texts.h"

namespace mirudan::modes {
namespace {

using testsupport::dxfPoint;
using testsupport::ModeRun;
using testsupport::ScriptedPort;
using testsupport::textRecord;

std::string rec(float x, float y, float code) { return ScriptedPort::record(x, y, code); }

const std::string kLayer0 = " 0-0";
const std::string kAddLine = "ADD.LINE";

// Code 1 selects kLayer0 and code 2 selects kAddLine, while code 0 keeps the current layer. The
// first point therefore lands on kAddLine from the preset value, and the fourth does because the
// third chose it. Code 3 then returns to kLayer0.
TEST(PointMode, LayersFollowTheButtonAndCarryOver) {
  ModeRun<PointMode> rig;
  // At this scale the written coordinates equal the tablet's, so the expected text can be read
  // straight off the records.
  rig.settings.scale = 10;
  rig.settings.textFile = true;
  rig.values.layer = 1;  // as an earlier point on "ADD.LINE" left it
  rig.values.linetype = 8;
  rig.values.x2 = 11;
  rig.values.y2 = 22;
  ASSERT_TRUE(rig.run({rec(10, 20, 0), rec(30, 40, 1), rec(50, -60, 2), rec(70, 80, 0), rec(90, 100, 3), rec(-110, 120, 5),
             rec(130, 140, 4)}));

  EXPECT_EQ(rig.dxfBytes(), dxfPoint(kAddLine, "1", "10", "20") + dxfPoint(kLayer0, "1", "30", "40") +
                                dxfPoint(kAddLine, "1", "50", "-60") + dxfPoint(kAddLine, "1", "70", "80") +
                                dxfPoint(kLayer0, "1", "90", "100") + dxfPoint(kLayer0, "1", "-110", "120"));
  // Each point is both pairs of its text record.
  EXPECT_EQ(rig.textBytes(), textRecord("10", "20", "10", "20") + textRecord("30", "40", "30", "40") +
                                 textRecord("50", "-60", "50", "-60") + textRecord("70", "80", "70", "80") +
                                 textRecord("90", "100", "90", "100") + textRecord("-110", "120", "-110", "120"));
  // The second point and the linetype are not this mode's.
  EXPECT_EQ(rig.values.x2, 11);
  EXPECT_EQ(rig.values.y2, 22);
  EXPECT_EQ(rig.values.linetype, 8);
  EXPECT_EQ(rig.values.layer, 0);
  EXPECT_EQ(rig.values.colour, 1);
  // Still the sixth record's x: the closing code 4 record at 130, 140 is not stored.
  EXPECT_EQ(rig.values.x1, -110);

  EXPECT_EQ(rig.port->commands(), std::vector<std::string>{"PO"});
  EXPECT_EQ(rig.row(3), texts().help_point[0]);
  EXPECT_EQ(rig.row(5), texts().help_point[2]);
  EXPECT_EQ(rig.row(8), texts().title_point);
  EXPECT_EQ(rig.screen.rowText(10).substr(0, 6), texts().status_point);
  EXPECT_EQ(rig.row(11), "X =   -110");
  EXPECT_EQ(rig.row(12), "Y =    120");
}

TEST(PointMode, CrossAtTheOrigin) {
  ModeRun<PointMode> rig;
  ASSERT_TRUE(rig.run({rec(0, 0, 1), rec(0, 0, 4)}));
  // The origin is drawn at pixel (170, 360), and each arm reaches 5 pixels either way.
  for (int x = 165; x <= 175; ++x) EXPECT_EQ(rig.pixel(x, 360), 7) << x;
  for (int y = 355; y <= 365; ++y) EXPECT_EQ(rig.pixel(170, y), 7) << y;
  EXPECT_EQ(rig.pixel(164, 360), 0);
  EXPECT_EQ(rig.pixel(176, 360), 0);
  EXPECT_EQ(rig.pixel(170, 354), 0);
  EXPECT_EQ(rig.pixel(170, 366), 0);
  // Two strokes of 11 pixels share their centre, 11 + 11 - 1 = 21, so nothing else may be drawn in
  // colour 7.
  EXPECT_EQ(rig.countColour(7), 21);
  EXPECT_EQ(rig.dxfBytes(), dxfPoint(kLayer0, "1", "0", "0"));
}

TEST(PointMode, ScaleAndCrossPosition) {
  ModeRun<PointMode> rig;
  rig.settings.scale = 100;
  // Scale changes the numbers, not the cross: 1234 x 100 / 10 = 12340 is written, but y 400 is
  // drawn 0.75 x 40 = 30 pixels above 360, at 330.
  ASSERT_TRUE(rig.run({rec(1234, 400, 2), rec(0, 0, 4)}));
  EXPECT_EQ(rig.row(11), "X =  12340");
  EXPECT_EQ(rig.row(12), "Y =   4000");
  EXPECT_EQ(rig.dxfBytes(), dxfPoint(kAddLine, "1", "12340", "4000"));
  // 0.75 x 123.4 = 92.55: arms from 257.55 to 267.55 (258 to 268) at y 330.
  EXPECT_EQ(rig.pixel(258, 330), 7);
  EXPECT_EQ(rig.pixel(268, 330), 7);
  EXPECT_EQ(rig.pixel(257, 330), 0);
  EXPECT_EQ(rig.pixel(263, 325), 7);
  EXPECT_EQ(rig.pixel(263, 335), 7);
}

TEST(PointMode, ModeChangeFirstLeavesEverything) {
  ModeRun<PointMode> rig;
  // Text put here beforehand shows that the mode leaves row 10 alone until a point arrives.
  rig.console.locate(10, 1);
  rig.console.printLine("old");
  ASSERT_TRUE(rig.run({rec(500, 500, 4)}));
  EXPECT_EQ(rig.row(10), "old");
  EXPECT_EQ(rig.row(11), "");
  EXPECT_EQ(rig.dxfBytes(), "");
  EXPECT_EQ(rig.countColour(7), 0);
  EXPECT_EQ(rig.port->commands(), std::vector<std::string>{"PO"});
}

TEST(PointMode, EndKeyWhileAwaitingDropsThatRecord) {
  ModeRun<PointMode> rig;
  rig.start({rec(10, 10, 1), rec(20, 20, 1)});
  // Index 1 is the second record, so only the first is written. Its 10 comes out as 1 because the
  // rig's default scale applies here.
  rig.port->markEndKeyAt(1, rig.trap);
  EXPECT_FALSE(rig.visit());
  EXPECT_EQ(rig.dxfBytes(), dxfPoint(kLayer0, "1", "1", "1"));
}

}  // namespace
}  // namespace mirudan::modes
