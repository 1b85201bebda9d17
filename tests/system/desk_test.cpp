// What a user at the desk relies on, through the real binary: an unplugged
// tablet leaves the drawing alone, the summary of the files on standard
// error, a recorded session that replays to the same files, and the paced
// replay.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"

namespace mirudan {
namespace {

using testsupport::readFile;
using testsupport::writeFile;
using testsupport::shell;
using testsupport::ShellResult;
using testsupport::TempDir;

const std::string kExamples = std::string(MIRUDAN_SOURCE_DIR) + "/examples";

// Runs mirudan in `dir` with the answers "work", 100 and 5 on standard input,
// no display and the given settings; standard error comes back as out.
ShellResult runIn(const TempDir& dir, const std::string& settings, const std::string& word = "txt") {
  return shell("cd '" + dir.path() + "' && printf 'work\\n100\\n5\\n' | MIRUDAN_DISPLAY=none " + settings + " '" +
               MIRUDAN_BINARY + "' " + word + " 2>&1 >/dev/null");
}

TEST(Desk, UnpluggedTabletLeavesTheDrawingAsItWas) {
  TempDir dir;
  writeFile(dir.file("work.DXF"), "yesterday's drawing");
  writeFile(dir.file("work.TXT"), "yesterday's points");
  ShellResult r = runIn(dir, "MIRUDAN_COM1=" + dir.file("ttyUSB0"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "デバイスが使用できません(ERR=68)\n" + dir.file("ttyUSB0") +
                       ": No such file or directory\nmirudan: no file written\n");
  EXPECT_EQ(readFile(dir.file("work.DXF")), "yesterday's drawing");
  EXPECT_EQ(readFile(dir.file("work.TXT")), "yesterday's points");
}

// A tablet that cannot be reached is told before the first question: with
// standard input that never gives an answer (a FIFO the run itself holds
// open for writing), the run still ends at once on the tablet.
TEST(Desk, UnreachableTabletIsToldBeforeTheQuestions) {
  TempDir dir;
  ShellResult r = shell("cd '" + dir.path() + "' && mkfifo answers && MIRUDAN_DISPLAY=none MIRUDAN_COM1='" +
                        dir.file("ttyUSB0") + "' timeout 10 '" + MIRUDAN_BINARY + "' txt <>answers 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "デバイスが使用できません(ERR=68)\n" + dir.file("ttyUSB0") +
                       ": No such file or directory\nmirudan: no file written\n");
}

TEST(Desk, SummaryNamesEachFileAndTheBackupKept) {
  TempDir dir;
  writeFile(dir.file("work.DXF"), "yesterday's drawing");
  ShellResult r = runIn(dir, "MIRUDAN_COM1=replay:'" + kExamples + "/outline.rec'");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string dxf = std::to_string(readFile(dir.file("work.DXF")).size());
  const std::string txt = std::to_string(readFile(dir.file("work.TXT")).size());
  EXPECT_EQ(r.out, "mirudan: work.DXF: 8 LINE, 0 POINT, " + dxf +
                       " bytes; the file it replaced is kept as work.DXF.BAK\n"
                       "mirudan: work.TXT: 7 records, " + txt + " bytes\n");
  EXPECT_EQ(readFile(dir.file("work.DXF.BAK")), "yesterday's drawing");
  // Quiet on --help and --version.
  for (const char* word : {"--help", "--version"}) {
    ShellResult q = shell(std::string("'") + MIRUDAN_BINARY + "' " + word + " 2>&1 >/dev/null");
    EXPECT_EQ(q.out, "") << word;
  }
}

TEST(Desk, RecordedSessionReplaysToTheSameFiles) {
  // A session through the serial port code: points, a polyline and a curve.
  testsupport::TestTablet tablet(
      "wait-command PO; press Z 1000 1000; press Z 3000 1000; press 2 3000 3000; press 3 0 0;"
      "wait-command PO; press Z 500 500; press 1 800 900; press 3 0 0;"
      "press Z 0 0; stream Z 1000,1000 1100,1040 1250,1100 1400,1200 1500,1350 release; settle; hangup");
  tablet.start();
  TempDir live;
  ShellResult r = runIn(live, "MIRUDAN_MODEM_LINES=ignore MIRUDAN_RECORD=session.rec MIRUDAN_COM1=" +
                                  tablet.devicePath());
  ASSERT_TRUE(tablet.waitDone());
  EXPECT_EQ(r.status, 1) << r.out;  // the tablet hung up
  const std::string recorded = readFile(live.file("session.rec"));
  EXPECT_EQ(recorded, tablet.sentBytes());

  TempDir replayed;
  ShellResult again = runIn(replayed, "MIRUDAN_COM1=replay:'" + live.file("session.rec") + "'");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(readFile(replayed.file("work.DXF")), readFile(live.file("work.DXF")));
  EXPECT_EQ(readFile(replayed.file("work.TXT")), readFile(live.file("work.TXT")));
}

TEST(Desk, PacedReplayKeepsTheLinesPaceAndItsBytes) {
  // 480 bytes of records take at least half a second on a 960 bytes/s line.
  std::string stream;
  while (stream.size() < 480) stream += "T,1000,1000,1\r\n";
  TempDir dir;
  writeFile(dir.file("s.rec"), stream);
  const auto start = std::chrono::steady_clock::now();
  ShellResult paced = runIn(dir, "MIRUDAN_COM1=replay-paced:s.rec", "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(paced.status, 0) << paced.out;
  EXPECT_GE(took, std::chrono::milliseconds(stream.size() * 1000 / 960));
  const std::string dxf = readFile(dir.file("work.DXF"));
  ShellResult fast = runIn(dir, "MIRUDAN_COM1=replay:s.rec", "");
  EXPECT_EQ(fast.status, 0) << fast.out;
  EXPECT_EQ(readFile(dir.file("work.DXF")), dxf);
}

// A DISPLAY that no X server answers is no graphical session: by default the
// run goes on without a window; asked for a window, it stops at once.
TEST(Desk, DisplayWithoutAServerIsNoGraphicalSession) {
  TempDir dir;
  const std::string noServer = "DISPLAY=:55 WAYLAND_DISPLAY=no-such-socket XDG_RUNTIME_DIR='" + dir.path() + "' ";
  ShellResult r = shell("cd '" + dir.path() + "' && printf 'work\\n100\\n5\\n' | " + noServer +
                        "MIRUDAN_COM1=replay:'" + kExamples + "/outline.rec' timeout 20 '" + MIRUDAN_BINARY +
                        "' 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("mirudan: work.DXF: 8 LINE"), std::string::npos) << r.out;
  ShellResult w = shell("cd '" + dir.path() + "' && " + noServer + "MIRUDAN_DISPLAY=window timeout 20 '" +
                        MIRUDAN_BINARY + "' </dev/null 2>&1 >/dev/null");
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.out.rfind("デバイスが使用できません(ERR=68)\nwindow: no graphical session", 0), 0u) << w.out;
}

// Answers: a file name with characters Shift JIS cannot hold is asked again
// (not cut short in silence); full-width numbers as an input method types
// them are read.
TEST(Desk, AnswersAsTypedWithJapaneseOn) {
  TempDir dir;
  ShellResult r = shell("cd '" + dir.path() + "' && printf 'caf\\303\\251\\360\\237\\230\\200x\\nzu\\n" +
                        "\\357\\274\\222\\357\\274\\220\\357\\274\\220\\n\\n' | MIRUDAN_DISPLAY=none MIRUDAN_COM1=replay:'" +
                        kExamples + "/outline.rec' '" + MIRUDAN_BINARY + "' 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(testsupport::fileExists(dir.file("cafx.DXF")));
  const std::string dxf = readFile(dir.file("zu.DXF"));
  ASSERT_FALSE(dxf.empty()) << r.out;
  // Scale 200 ("２００"): the outline's first point, 150 mm on the tablet, is 30000.
  EXPECT_NE(dxf.find("\r\n 10 \r\n 30000 \r\n"), std::string::npos);
}

}  // namespace
}  // namespace mirudan
