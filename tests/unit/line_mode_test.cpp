/*
 * Feeds scripted tablet records to a LineMode and checks the lines it writes, the pixels it draws
 * and the status text it leaves. The rig delivers the records through a scripted port; the mode
 * gathers points in a chain, shows provisional segments in green, and writes them and repaints
 * them blue once the chain is finished or overflows. A run yields true when button 3 leaves the
 * mode and false when the records run out or the end key stops it, so the scripts expected to
 * succeed end in code 4.
 */
#include "modes/line_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/system/key_trap.h"
#include "support/mode_rig.h"
#include "texts.h"

namespace mirudan::modes {
namespace {

using testsupport::dxfLine;
using testsupport::ModeRun;
using testsupport::occurrences;
using testsupport::ScriptedPort;
using testsupport::textRecord;

// Coordinates are in tablet units, ten to the millimetre. Code 1 is Z and adds a point, 2 is
// button 1 and ends the chain open, 3 is button 2 and closes it, 4 is button 3 and leaves the
// mode. Codes 0 and 7 add no point.
std::string rec(float x, float y, float code) { return ScriptedPort::record(x, y, code); }

// Each test's mode and rig.
class LineModeTest : public ::testing::Test {
 protected:
  // Fresh for each test, but not for each row of a table: the table tests build their own rig per
  // case so that pixels and output cannot carry over.
  ModeRun<LineMode> rig;
};

// Tablet points 40 mm apart: pixel positions are whole, real values are
// tablet units at scale 10.
TEST_F(LineModeTest, OpenChainGreenThenBlueAndWritten) {
  rig.settings.scale = 10;
  rig.settings.textFile = true;
  // Three Z presses, then the run ends: green provisional segments only.
  ASSERT_FALSE(rig.run({rec(400, 400, 1), rec(800, 400, 1), rec(800, 800, 1)}));
  // A pixel is x = 170 + 0.75 mm and y = 360 - 0.75 mm, so the points fall on (200,330), (230,330)
  // and (230,300). The two probes are the midpoints of the segments; colour 4 is green.
  EXPECT_EQ(rig.pixel(215, 330), 4);
  EXPECT_EQ(rig.pixel(230, 315), 4);
  EXPECT_EQ(rig.dxfBytes(), "");
  EXPECT_EQ(rig.screen.rowText(10).substr(0, 6), texts().status_continue);
  EXPECT_EQ(rig.row(11), "X =    800");
}

// The button 1 press adds its own point before finishing, so four points give three segments. The
// code 4 record then meets an empty chain and only leaves the mode; its 0,0 is not drawn or
// written.
TEST_F(LineModeTest, OpenChainFinishedWithButton1) {
  rig.settings.scale = 10;
  rig.settings.textFile = true;
  ASSERT_TRUE(rig.run({rec(400, 400, 1), rec(800, 400, 1), rec(800, 800, 1), rec(1200, 800, 2), rec(0, 0, 4)}));
  EXPECT_EQ(rig.dxfBytes(), dxfLine("400", "400", "800", "400") + dxfLine("800", "400", "800", "800") +
                                dxfLine("800", "800", "1200", "800"));
  EXPECT_EQ(rig.textBytes(), textRecord("400", "400", "800", "400") + textRecord("800", "400", "800", "800") +
                                 textRecord("800", "800", "1200", "800"));
  // Every segment blue, the green ones painted over.
  EXPECT_EQ(rig.pixel(215, 330), 1);
  EXPECT_EQ(rig.pixel(230, 315), 1);
  EXPECT_EQ(rig.pixel(245, 300), 1);
  EXPECT_EQ(rig.countColour(4), 0);
  EXPECT_EQ(rig.screen.rowText(10).substr(0, 6), texts().status_segment_end);
  EXPECT_EQ(rig.row(11), "X =   1200");
  EXPECT_EQ(rig.row(12), "Y =    800");
  // The point setting is asked for once per visit, not once per record.
  EXPECT_EQ(rig.port->commands(), std::vector<std::string>{"PO"});
  EXPECT_EQ(rig.row(3), texts().help_line[0]);
  EXPECT_EQ(rig.row(6), texts().help_line[3]);
  EXPECT_EQ(rig.row(7), texts().help_end);
  EXPECT_EQ(rig.row(8), texts().title_line);
  EXPECT_EQ(rig.values.layer, 0);
  EXPECT_EQ(rig.values.colour, 1);
  EXPECT_EQ(rig.values.x2, 1200);
}

// Button 2 also adds its own point, then draws back to the first one. That last segment goes to
// the DXF file but not to the text file, and leaves 400,400 as the end point in the shared values.
TEST_F(LineModeTest, ClosedChainHasNoTextForClosingSegment) {
  rig.settings.scale = 10;
  rig.settings.textFile = true;
  ASSERT_TRUE(rig.run({rec(400, 400, 1), rec(800, 400, 1), rec(800, 800, 3), rec(0, 0, 4)}));
  EXPECT_EQ(rig.dxfBytes(), dxfLine("400", "400", "800", "400") + dxfLine("800", "400", "800", "800") +
                                dxfLine("800", "800", "400", "400"));
  EXPECT_EQ(rig.textBytes(), textRecord("400", "400", "800", "400") + textRecord("800", "400", "800", "800"));
  EXPECT_EQ(rig.screen.rowText(10).substr(0, 6), texts().status_closed);
  EXPECT_EQ(rig.pixel(215, 315), 1);  // on the closing diagonal
  EXPECT_EQ(rig.countColour(4), 0);
  EXPECT_EQ(rig.values.x2, 400);
  EXPECT_EQ(rig.values.y2, 400);
}

TEST_F(LineModeTest, ShortChainsAndModeChange) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::string dxf;
    std::string status;  // empty: row 10 untouched
    // The horizontal segment covers x 200 to 230, which is 31 pixels, and closing over it adds
    // none. A second segment of 31 shares the corner, giving 61. A closed single point is one
    // pixel.
    int blue;            // blue pixels
  } cases[] = {
      {"button 1 first", {rec(400, 400, 2), rec(0, 0, 4)}, "", texts().status_segment_end, 0},
      {"button 2 first", {rec(400, 400, 3), rec(0, 0, 4)}, dxfLine("400", "400", "400", "400"),
       texts().status_closed, 1},
      {"button 2 after one Z",
       {rec(400, 400, 1), rec(800, 400, 3), rec(0, 0, 4)},
       dxfLine("400", "400", "800", "400") + dxfLine("800", "400", "400", "400"),
       texts().status_closed,
       31},
      {"button 3 after two Z", {rec(400, 400, 1), rec(800, 400, 1), rec(800, 800, 4)},
       dxfLine("400", "400", "800", "400") + dxfLine("800", "400", "800", "800"), texts().status_segment_end,
       61},
      {"button 3 on an empty chain", {rec(400, 400, 4)}, "", "", 0},
      {"code 0 between two Z presses",
       {rec(400, 400, 1), rec(900, 900, 0), rec(800, 400, 1), rec(0, 0, 7), rec(800, 800, 2), rec(0, 0, 4)},
       dxfLine("400", "400", "800", "400") + dxfLine("800", "400", "800", "800"),
       texts().status_segment_end,
       61},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModeRun<LineMode> fresh;
    fresh.settings.scale = 10;
    fresh.console.locate(10, 1);
    // Puts known text in row 10, so an untouched row can be told from one that received a status.
    fresh.console.printLine("old");
    ASSERT_TRUE(fresh.run(c.records));
    // The mode must read up to the last record: returning sooner would leave some undelivered.
    EXPECT_EQ(fresh.port->delivered(), c.records.size());
    EXPECT_EQ(fresh.dxfBytes(), c.dxf);
    EXPECT_EQ(fresh.screen.rowText(10).substr(0, 6), c.status.empty() ? std::string("old   ") : c.status);
    EXPECT_EQ(fresh.countColour(1), c.blue);
    EXPECT_EQ(fresh.countColour(4), 0);
    EXPECT_EQ(fresh.mode->chain().count(), 0);
  }
}

TEST_F(LineModeTest, ScaleExample) {
  rig.settings.scale = 50;
  // A real value is units / 10 x scale: 1234 units are 123.4 mm, and at scale 50 that is 6170. The
  // start, 20 mm, lands on pixel 185.
  ASSERT_TRUE(rig.run({rec(200, 0, 1), rec(1234, 0, 2), rec(0, 0, 4)}));
  EXPECT_EQ(rig.dxfBytes(), dxfLine("1000", "0", "6170", "0"));
  EXPECT_EQ(rig.row(11), "X =   6170");
  EXPECT_EQ(rig.row(12), "Y =      0");
  EXPECT_EQ(rig.pixel(185, 360), 1);
  EXPECT_EQ(rig.pixel(184, 360), 0);
  EXPECT_EQ(rig.pixel(263, 360), 1);  // 0.75 x 123.4 + 170 = 262.55
  EXPECT_EQ(rig.textBytes(), "");     // text-file flag clear
}

TEST_F(LineModeTest, EndKeyDropsAnOpenChain) {
  rig.settings.scale = 10;
  rig.start({rec(400, 400, 1), rec(800, 400, 1), rec(800, 800, 2)});
  // Marked between start and visit, because the port must exist first. The mark has to win over
  // the button 1 record, which would otherwise write two segments and change the status.
  rig.port->markEndKeyAt(2, rig.trap);
  EXPECT_FALSE(rig.visit());
  EXPECT_EQ(rig.dxfBytes(), "");
  EXPECT_EQ(rig.screen.rowText(10).substr(0, 6), texts().status_continue);
}

// Points i = 1, 2, ... at tablet (10 i, 10 (i mod 7)), scale 1: real values
// are i and i mod 7.
void pointRecords(std::vector<std::string>& out, int count, float lastCode) {
  // Only the last point carries lastCode; the others are Z presses.
  for (int i = 1; i <= count; ++i) out.push_back(rec(10.0f * i, 10.0f * (i % 7), i == count ? lastCode : 1));
}
std::string linesBetween(int from, int to) {
  std::string s;
  // Segment i joins point i to i + 1, so the range 1 to 100 gives 99 segments.
  for (int i = from; i < to; ++i) {
    s += dxfLine(std::to_string(i), std::to_string(i % 7), std::to_string(i + 1), std::to_string((i + 1) % 7));
  }
  return s;
}
std::string textsBetween(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) {
    s += textRecord(std::to_string(i), std::to_string(i % 7), std::to_string(i + 1), std::to_string((i + 1) % 7));
  }
  return s;
}

// Here the finishing press takes the 100th slot, so nothing is carried over. Closing runs from
// (100, 2), as 100 mod 7 is 2, back to (1, 1), and again adds no text record.
TEST_F(LineModeTest, FullChainOfHundredPoints) {
  struct Case {
    float code;
    std::string dxf;
  } cases[] = {
      {2, linesBetween(1, 100)},
      {3, linesBetween(1, 100) + dxfLine("100", "2", "1", "1")},
  };
  for (const Case& c : cases) {
    ModeRun<LineMode> fresh;
    fresh.settings.textFile = true;
    std::vector<std::string> records;
    pointRecords(records, 100, c.code);
    records.push_back(rec(0, 0, 4));
    ASSERT_TRUE(fresh.run(records));
    EXPECT_EQ(fresh.dxfBytes(), c.dxf) << c.code;
    EXPECT_EQ(fresh.textBytes(), textsBetween(1, 100));
  }
}

// The press that needs a 101st slot writes the 100 points first and carries
// the outline on from the 100th, so nothing is lost and it stays continuous;
// closing goes back to the first point of the whole outline.
TEST_F(LineModeTest, PressBeyondHundredPointsCarriesTheOutlineOn) {
  struct Case {
    // With 250 points the carry happens twice: at the 101st press, and at the 200th, since the new
    // chain already holds the 100th point. The first point must survive both for the closing line
    // to reach (1, 1).
    int points;
    float code;
    std::string dxf;
    std::string text;
    std::string status;
  } cases[] = {
      {101, 2, linesBetween(1, 101), textsBetween(1, 101), texts().status_segment_end},
      {101, 4, linesBetween(1, 101), textsBetween(1, 101), texts().status_segment_end},
      {101, 3, linesBetween(1, 101) + dxfLine("101", "3", "1", "1"), textsBetween(1, 101),
       texts().status_closed},
      {250, 3, linesBetween(1, 250) + dxfLine("250", "5", "1", "1"), textsBetween(1, 250),
       texts().status_closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    ModeRun<LineMode> fresh;
    fresh.settings.textFile = true;
    std::vector<std::string> records;
    pointRecords(records, c.points, c.code);
    // Code 4 finishes the chain and leaves by itself; the other codes need a further button 3
    // press to end the run.
    if (c.code != 4) records.push_back(rec(0, 0, 4));
    ASSERT_TRUE(fresh.run(records));
    EXPECT_EQ(fresh.dxfBytes(), c.dxf);
    EXPECT_EQ(fresh.textBytes(), c.text);
    EXPECT_EQ(fresh.screen.rowText(10).substr(0, 6), c.status);
    EXPECT_EQ(fresh.countColour(4), 0);
    // An open outline of n points has n - 1 segments and a closed one n, so a segment lost or
    // doubled at a carry shows here.
    EXPECT_EQ(occurrences(fresh.dxfBytes(), "\nLINE\r\n"), c.code == 3 ? c.points : c.points - 1);
  }
}

TEST_F(LineModeTest, FullChainStaysGreenUntilTheCarryOver) {
  std::vector<std::string> records;
  pointRecords(records, 101, 1);
  ASSERT_FALSE(rig.run(records));
  // The first 100 points were written when the 101st came; the segment to
  // the 101st is the new chain's provisional one.
  EXPECT_EQ(rig.dxfBytes(), linesBetween(1, 100));
  EXPECT_EQ(rig.screen.rowText(10).substr(0, 6), texts().status_continue);
  // The 100th point, kept as the new start, and the 101st.
  EXPECT_EQ(rig.mode->chain().count(), 2);
  EXPECT_GT(rig.countColour(4), 0);
}

}  // namespace
}  // namespace mirudan::modes
