#include "modes/curve_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/key_trap.h"
#include "support/mode_rig.h"
#include "texts.h"

namespace mirudan::modes {
namespace {

using testsupport::dxfLine;
using testsupport::dxfPoint;
using testsupport::ModeRun;
using testsupport::occurrences;
using testsupport::ScriptedPort;
using testsupport::textRecord;

std::string rec(float x, float y, float code) { return ScriptedPort::record(x, y, code); }

const std::string kAddLine = "ADD.LINE";

// Scale 10, so that real-world values equal tablet units.
struct CurveRig : ModeRun<CurveMode> {
  explicit CurveRig(float interval = 5) {
    settings.scale = 10;
    settings.interval = interval;
  }
  int lines() { return occurrences(dxfBytes(), "\nLINE\r\n"); }
  int points() { return occurrences(dxfBytes(), "POINT\r\n"); }
};

TEST(CurveMode, ThresholdsPerMultiplier) {
  struct Case {
    float code;
    float far;   // distance threshold in tablet units
    float turn;  // turn-back threshold
  } cases[] = {{1, 50, 10}, {2, 25, 5}, {3, 75, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CurveRig rig;
    // Trigger, first vertex at the origin; a record exactly at the threshold
    // (in +X and in -Y) is dropped, one past it is kept.
    ASSERT_TRUE(rig.run({rec(999, 999, 1), rec(0, 0, c.code), rec(c.far, 0, 1), rec(0, -c.far, 1),
                         rec(0, -c.far - 1, 1), rec(0, -c.far - 1, 4)}));
    EXPECT_EQ(rig.lines(), 1);
    EXPECT_EQ(rig.values.y2, -c.far - 1);
    // After that kept step (PY < 0): back up by the turn threshold is
    // dropped, by one more kept.
    CurveRig back;
    ASSERT_TRUE(back.run({rec(0, 0, 1), rec(0, 0, c.code), rec(0, c.far + 1, 1),
                          rec(0, c.far + 1 - c.turn, 1), rec(0, c.far - c.turn, 1), rec(0, 0, 4)}));
    EXPECT_EQ(back.lines(), 2);
    EXPECT_EQ(back.values.y1, c.far + 1);
    EXPECT_EQ(back.values.y2, c.far - c.turn);
    EXPECT_EQ(back.mode->sampler().m, c.code == 1 ? 1.0f : c.code == 2 ? 0.5f : 1.5f);
  }
}

TEST(CurveMode, TurnBackRule) {
  CurveRig rig;
  // m = 1, I = 5: kept step PX = +60, then DX = -10 and +40 dropped, -11 kept.
  ASSERT_TRUE(rig.run({rec(0, 0, 1), rec(0, 0, 1), rec(60, 0, 1), rec(50, 0, 1), rec(100, 0, 1), rec(49, 0, 1),
                       rec(0, 0, 4)}));
  EXPECT_EQ(rig.dxfBytes(), dxfLine("0", "0", "60", "0") + dxfPoint(kAddLine, "2", "0", "0") +
                                dxfLine("60", "0", "49", "0") + dxfPoint(kAddLine, "2", "60", "0"));
  EXPECT_EQ(rig.mode->sampler().px, -11);
}

TEST(CurveMode, NegativeIntervalKeepsEveryRecord) {
  CurveRig rig(-5);
  ASSERT_TRUE(rig.run({rec(0, 0, 1), rec(0, 0, 1), rec(0, 0, 1), rec(0, 0, 1), rec(1, 0, 1), rec(0, 0, 4)}));
  EXPECT_EQ(rig.lines(), 3);
}

TEST(CurveMode, MultiplierZeroBeforeAnyCurveChoseOne) {
  CurveRig rig;
  // Codes outside 1 to 3 leave m at 0: every move is kept, no move is not;
  // codes 1 to 3 while tracing do not set it.
  ASSERT_TRUE(rig.run({rec(0, 0, 6), rec(0, 0, 5), rec(0, 0, 5), rec(1, 0, 5), rec(1, 0, 1), rec(1, 1, 2),
                       rec(0, 0, 4)}));
  EXPECT_EQ(rig.dxfBytes(), dxfLine("0", "0", "1", "0") + dxfPoint(kAddLine, "2", "0", "0") +
                                dxfLine("1", "0", "1", "1") + dxfPoint(kAddLine, "2", "1", "0"));
  EXPECT_EQ(rig.mode->sampler().m, 0);
}

TEST(CurveMode, CurveEndedWithNoButtonIsMarkedAndWritten) {
  CurveRig rig;
  rig.settings.textFile = true;
  // Two kept segments, then no button: k LINE and k + 1 POINT; the next
  // trigger record leaves the mode.
  ASSERT_TRUE(rig.run({rec(5, 5, 1), rec(0, 0, 1), rec(100, 0, 1), rec(100, 100, 1), rec(300, 300, 0),
                       rec(0, 0, 4)}));
  EXPECT_EQ(rig.dxfBytes(), dxfLine("0", "0", "100", "0") + dxfPoint(kAddLine, "2", "0", "0") +
                                dxfLine("100", "0", "100", "100") + dxfPoint(kAddLine, "2", "100", "0") +
                                dxfPoint(kAddLine, "2", "100", "100"));
  EXPECT_EQ(rig.textBytes(), textRecord("0", "0", "100", "0") + textRecord("100", "0", "100", "100"));
  EXPECT_EQ(rig.port->commands(), std::vector<std::string>{"SW"});
  EXPECT_EQ(rig.row(3), texts().help_curve[0]);
  EXPECT_EQ(rig.row(6), texts().help_curve[3]);
  EXPECT_EQ(rig.row(8), texts().title_curve);
  EXPECT_EQ(rig.screen.rowText(10).substr(0, 7), texts().status_stream);
  EXPECT_EQ(rig.row(11), "X =    100");
  EXPECT_EQ(rig.row(12), "Y =    100");
  // Blue: (170, 360) to (177.5 -> 178, 360) to (178, 352.5 -> 352).
  EXPECT_EQ(rig.pixel(174, 360), 1);
  EXPECT_EQ(rig.pixel(178, 356), 1);
  EXPECT_EQ(rig.countColour(1), 9 + 8);
}

TEST(CurveMode, EndsWithAndWithoutMarker) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    int lines, points;
  } cases[] = {
      {"left with button 3",
       {rec(0, 0, 1), rec(0, 0, 1), rec(100, 0, 1), rec(200, 0, 1), rec(300, 0, 1), rec(300, 0, 4)}, 3, 3},
      {"no button", {rec(0, 0, 1), rec(0, 0, 1), rec(100, 0, 1), rec(200, 0, 1), rec(300, 0, 0), rec(0, 0, 4)}, 2, 3},
      {"no button before any segment", {rec(0, 0, 1), rec(0, 0, 1), rec(10, 0, 1), rec(0, 0, 0), rec(0, 0, 4)}, 0, 0},
      {"button 3 as trigger", {rec(0, 0, 4)}, 0, 0},
      {"button 3 as first stream record", {rec(0, 0, 1), rec(0, 0, 4)}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurveRig rig;
    rig.values.x2 = 77;  // left by an earlier element: never marked
    ASSERT_TRUE(rig.run(c.records));
    EXPECT_EQ(rig.port->delivered(), c.records.size());
    EXPECT_EQ(rig.lines(), c.lines);
    EXPECT_EQ(rig.points(), c.points);
    EXPECT_EQ(occurrences(rig.dxfBytes(), kAddLine), c.points);
  }
}

TEST(CurveMode, AbandonedCurveStartsOver) {
  CurveRig rig;
  rig.start({rec(0, 0, 1), rec(0, 0, 0), rec(0, 0, 1), rec(0, 0, 1), rec(100, 0, 1), rec(0, 0, 4)});
  // Blank the help lines while the first stream record comes: they are
  // printed again for the next curve.
  rig.port->onChunk(1, [&] {
    rig.console.locate(3, 1);
    rig.console.printLine("gone");
  });
  ASSERT_TRUE(rig.visit());
  EXPECT_EQ(rig.row(3), texts().help_curve[0]);
  EXPECT_EQ(rig.port->commands(), (std::vector<std::string>{"SW", "SW"}));
  EXPECT_EQ(rig.dxfBytes(), dxfLine("0", "0", "100", "0") + dxfPoint(kAddLine, "2", "0", "0"));
}

TEST(CurveMode, EndKeyInTheMiddleOfACurve) {
  CurveRig rig;
  rig.start({rec(0, 0, 1), rec(0, 0, 1), rec(100, 0, 1), rec(200, 0, 1), rec(300, 0, 1)});
  rig.port->markEndKeyAt(3, rig.trap);
  EXPECT_FALSE(rig.visit());
  // The segment written so far stays; the record read after F10 is not
  // tested, and the curve has no end marker.
  EXPECT_EQ(rig.dxfBytes(), dxfLine("0", "0", "100", "0") + dxfPoint(kAddLine, "2", "0", "0"));
  EXPECT_EQ(rig.port->delivered(), 4u);
  EXPECT_EQ(rig.mode->sampler().ax, 100);
}

TEST(CurveMode, SamplerLastsAcrossVisits) {
  CurveRig rig;
  ASSERT_TRUE(rig.run({rec(0, 0, 1), rec(0, 0, 3), rec(100, 0, 1), rec(90, 0, 1), rec(0, 0, 4)}));
  ASSERT_EQ(occurrences(rig.dxfBytes(), "\nLINE\r\n"), 1);
  // Second visit: m stays 1.5 (code 7 chooses none), and the new curve's
  // first turn-back test uses the differences last tested (DX = -10): a
  // step of +16 turns back against it and passes 15.
  rig.port->add(rec(0, 0, 7));
  rig.port->add(rec(500, 0, 7));
  rig.port->add(rec(516, 0, 7));
  rig.port->add(rec(0, 0, 4));
  ASSERT_TRUE(rig.visit());
  EXPECT_EQ(rig.mode->sampler().m, 1.5f);
  EXPECT_EQ(occurrences(rig.dxfBytes(), "\nLINE\r\n"), 2);
  EXPECT_EQ(rig.values.x1, 500);
  EXPECT_EQ(rig.values.x2, 516);
  // No "PO" ever: only the start of each curve sends "SW".
  EXPECT_EQ(rig.port->commands(), (std::vector<std::string>{"SW", "SW"}));
}

}  // namespace
}  // namespace mirudan::modes
