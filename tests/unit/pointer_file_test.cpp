/*
 * Covers the text form of pointer movement and the port that turns it into tablet records. Events
 * are parsed from, or written as, lines of time, position and buttons; PointerFilePort maps them
 * through a SheetMapping and hands out SC records, one per press after PO or at a steady interval
 * after SW. Parsing reports failure by an empty result and a reason in `why`, whereas the recorder
 * throws when the directory of its path does not exist.
 */
#include "devices/scan/pointer_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/scan/pointer_file_port.h"
#include "platform/system/failure.h"
#include "support/temp_dir.h"

namespace mirudan::platform {
namespace {

using testsupport::TempDir;

// Comment lines and blank lines give no event, tabs and runs of blanks separate fields, a CR
// before the LF is dropped, and the last line needs no line end. Two events may share a time, here
// 16, and button letters need no fixed order.
TEST(PointerFile, ReadsEvents) {
  std::string why;
  auto events = parsePointerText(
      "# traced by hand\n"
      "0 10 20 -\n"
      "\n"
      "16\t10.5  20.25 Z\r\n"
      "16 -3.125 0 3Z1\n"
      "40 100 200 2",
      why);
  ASSERT_TRUE(events) << why;
  const std::vector<PointerEvent> want = {
      {0, 10, 20, 0},
      {16, 10.5, 20.25, kButtonZ},
      {16, -3.125, 0, kButtonZ | kButton1 | kButton3},
      {40, 100, 200, kButton2},
  };
  EXPECT_EQ(*events, want);
}

TEST(PointerFile, RefusesMalformedLinesNamingThem) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"0 1 2\n", "line 1: an event is MS U V BUTTONS"},
      {"0 1 2 Z extra\n", "line 1: an event is MS U V BUTTONS"},
      {"0 1 2 -\n-5 1 2 -\n", "line 2: MS is a whole number"},
      {"1.5 1 2 -\n", "line 1: MS is a whole number"},
      {"# c\n20 1 2 -\n10 1 2 -\n", "line 3: MS 10 comes before the line above (20)"},
      {"0 1e3 2 -\n", "line 1: U is a decimal number"},
      {"0 nan 2 -\n", "line 1: U is a decimal number"},
      {"0 1. 2 -\n", "line 1: U is a decimal number"},
      {"0 1 .5 -\n", "line 1: V is a decimal number"},
      {"0 1 2 ZZ\n", "line 1: BUTTONS are among Z123 or -"},
      {"0 1 2 z\n", "line 1: BUTTONS are among Z123 or -"},
      {"0 1 2 4\n", "line 1: BUTTONS are among Z123 or -"},
      {"0 1 2 Z-\n", "line 1: BUTTONS are among Z123 or -"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(parsePointerText(c.text, why)) << c.text;
    // Matches the start of the reason only, so wording after the listed part is free to differ.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.text << " -> " << why;
  }
}

TEST(PointerFile, LinesReadBackAsWritten) {
  const PointerEvent events[] = {
      {0, 0, 0, 0},
      {17, 1234.5, 0.001, kButtonZ},
      {18, pointerResolution(3.14159), pointerResolution(-2.71828), kButton1 | kButton2 | kButton3},
  };
  std::string text;
  for (const PointerEvent& e : events) text += pointerLine(e);
  EXPECT_EQ(text, "0 0 0 -\n17 1234.5 0.001 Z\n18 3.142 -2.718 123\n");
  std::string why;
  auto back = parsePointerText(text, why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(*back, std::vector<PointerEvent>(std::begin(events), std::end(events)));
}

TEST(PointerRecorder, WritesEachChangeFromItsStart) {
  TempDir dir;
  const std::string path = dir.file("pointer.txt");
  {
    // Times are written relative to the 1000 given here, so 1016 becomes 16. The inner scope
    // destroys the recorder before the file is read back.
    PointerRecorder recorder(path, 1000);
    recorder.record(1000, 10.0004, 20, 0);
    recorder.record(1005, 10.0004, 20, 0);  // no change: no line
    recorder.record(1016, 11.25, 20.5, kButtonZ);
    // Same time and place as the call before, but a button was added, so it still gets a line.
    recorder.record(1016, 11.25, 20.5, kButtonZ | kButton3);
    recorder.record(1100, 11.25, 20.5, 0);
  }
  EXPECT_EQ(testsupport::readFile(path), "0 10 20 -\n16 11.25 20.5 Z\n16 11.25 20.5 Z3\n100 11.25 20.5 -\n");
  EXPECT_THROW(PointerRecorder recorder(dir.file("missing/pointer.txt"), 0), PlatformFailure);
}

// The records a pointer file gives on a 254 dpi scan 1000 pixels high (one
// pixel is one tablet unit): everything the port hands out, with `commands`
// sent before the first read.
std::string recordsOf(const std::vector<PointerEvent>& events, const std::string& commands) {
  // V counts down from the top while tablet y counts up, so y is 1000 - V: 900.5 becomes 99.5.
  PointerFilePort port(events, SheetMapping{254, 2000, 1000});
  port.send(commands);
  std::string out;
  char buffer[7];  // small: records come out in pieces
  for (;;) {
    std::size_t n = port.receive(buffer, sizeof buffer, [] {});
    // A zero count means no records remain; any other count may stop in the middle of a record.
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

// A record goes out when a button goes down, not while it is held or on release. Z, 1, 2 and 3 are
// sent as codes 1, 2, 3 and 4. At 50 ms button 1 joins the held button 3, and the record carries
// code 2 for the new button alone.
TEST(PointerFilePort, PressesInThePointSettingGiveOneRecordEach) {
  const std::string records = recordsOf(
      {
          {0, 100.25, 900.5, 0},
          {10, 100.25, 900.5, kButtonZ},        // Z down at (100.25, 99.5)
          {20, 200, 500, kButtonZ},             // moved while held: no record
          {30, 200, 500, 0},
          {40, 1.0004, 0.0006, kButton3},       // rounded to the thousandth of a pixel
          {50, 1.0004, 0.0006, kButton3 | kButton1},
          {60, -1, 10, 0},
          {70, -1, 10, kButtonZ},               // off the scan: no press
          {80, 5, 10, kButtonZ},                // still held from off the scan: no press
          {90, 5, 10, 0},
          {100, 1999.999, 999.999, kButton2},
      },
      "PO\r");
  EXPECT_EQ(records,
            "SC,100.25,99.5,1\r\n"
            "SC,1,999.999,4\r\n"
            "SC,1,999.999,2\r\n"
            "SC,1999.999,0.001,3\r\n");
}

// Each record takes the position and buttons of the latest event at or before its due time. The
// event at 30 ms is replaced at 40 ms and so appears in no record, and the release at 75 ms shows
// as code 0 at 80 ms. Nothing is sent at 0 ms.
TEST(PointerFilePort, TheStreamSettingSendsEvery20MsOfTheFilesClock) {
  const std::string records = recordsOf(
      {
          {0, 0, 1000, 0},
          {5, 10, 990, kButtonZ},   // Z held from 5 ms
          {30, 20, 980, kButtonZ},  // the record due at 20 ms is at (10, 10)
          {40, 30, 970, kButtonZ},  // an event when a record is due comes first
          {75, 40, 960, 0},
          {101, 40, 960, 0},
      },
      "SW\r");
  EXPECT_EQ(records,
            "SC,10,10,1\r\n"   // 20 ms
            "SC,30,30,1\r\n"   // 40 ms
            "SC,30,30,1\r\n"   // 60 ms
            "SC,40,40,0\r\n"   // 80 ms
            "SC,40,40,0\r\n");  // 100 ms; the file ends at 101 ms
}

TEST(PointerFilePort, AMalformedFileIsRefusedWithItsLine) {
  TempDir dir;
  testsupport::writeFile(dir.file("bad.txt"), "0 1 2 -\n5 1 2 Q\n");
  std::string why;
  EXPECT_FALSE(readPointerFile(dir.file("bad.txt"), why));
  EXPECT_EQ(why.rfind("line 2: BUTTONS", 0), 0u) << why;
  EXPECT_FALSE(readPointerFile(dir.file("missing.txt"), why));
  // `why` held the reason from the other file until this call, so the old text must be replaced. A
  // file that cannot be opened gives the system's error text, with no line number.
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace mirudan::platform
