// The real binary in a real terminal (tmux), with the terminal display: the
// three answers typed, the digitizing screen as a terminal shows it, F10,
// and the files.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"
#include "support/tmux.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::Tmux;

std::string run(const std::string& command) { return testsupport::shell(command).out; }

std::string line(const std::string& screen, int row) { return testsupport::screenLine(screen, row); }

TEST(TerminalRun, DialogueDigitizingScreenAndEndKey) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // The press after F10 ends the run; its point is not taken.
  testsupport::TestTablet tablet("wait-command PO; pause 1500; press Z 1234 567");
  tablet.start();
  Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_COM1=" + tablet.devicePath() +
            " " + MIRUDAN_BINARY + " txt; echo status=$? > status; sleep 30");

  ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
  std::string dialogue = tmux.screen();
  EXPECT_EQ(line(dialogue, 1).rfind("座標&ＤＸＦファイル版", 0), 0u) << dialogue;
  EXPECT_NE(line(dialogue, 2).find("ミルダン <ver 4>"), std::string::npos);
  tmux.keys("zu Enter");
  ASSERT_TRUE(tmux.waitFor("1/xxx"));
  tmux.keys("50 Enter");
  ASSERT_TRUE(tmux.waitFor("入力して下さい"));
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.waitFor("線分入力モード")) << tmux.screen();

  std::string screen = tmux.screen();
  EXPECT_EQ(line(screen, 1).rfind(std::string(15, ' ') + "ミルダン", 0), 0u) << screen;
  EXPECT_EQ(line(screen, 3).rfind("Zﾎﾞﾀﾝ-->ﾃﾞｰﾀ入力", 0), 0u) << screen;
  EXPECT_EQ(line(screen, 6).rfind("3ﾎﾞﾀﾝ-->入力ﾓｰﾄﾞ変更", 0), 0u) << screen;
  EXPECT_EQ(line(screen, 7).rfind("f･10 -->終了", 0), 0u) << screen;
  EXPECT_EQ(line(screen, 8).rfind("線分入力モード", 0), 0u) << screen;

  tmux.keys("F10");
  ASSERT_TRUE(tablet.waitDone(10s));
  for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
  std::string dxf = readFile(dir.file("zu.DXF"));
  EXPECT_EQ(dxf.size(), 1537u);
  EXPECT_EQ(readFile(dir.file("zu.TXT")), "");
  // The terminal is given back: the shell's screen, not the alternate one.
  EXPECT_EQ(tmux.screen().find("線分入力モード"), std::string::npos);
}

// The state letter of /proc/PID/stat ('T' when stopped).
char processState(const std::string& pid) {
  std::string stat = readFile("/proc/" + pid + "/stat");
  std::size_t at = stat.rfind(')');
  return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
}

TEST(TerminalRun, CtrlZGivesTheTerminalBackAndContinuingRedraws) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // The inner shell's pid is mirudan's once it has exec'd.
  Tmux tmux("cd " + dir.path() + " && sh -c 'echo $$ > pid; exec env MIRUDAN_DISPLAY=terminal " +
            "MIRUDAN_COM1=replay:/dev/null " + MIRUDAN_BINARY + "'; echo status=$? > status; sleep 30");
  ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
  const std::string pid = readFile(dir.file("pid")).substr(0, readFile(dir.file("pid")).find('\n'));
  tmux.keys("C-z");
  for (int i = 0; i < 200 && processState(pid) != 'T'; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(processState(pid), 'T');
  // The shell's screen is back, in its own mode.
  EXPECT_TRUE(tmux.waitFor("", 1s));
  EXPECT_EQ(tmux.screen().find("拡張子は指定不要"), std::string::npos) << tmux.screen();
  const std::string tty = tmux.display("#{pane_tty}");
  EXPECT_NE(run("stty -a -F " + tty.substr(0, tty.find('\n'))).find(" icanon"), std::string::npos);
  // Continued (the whole foreground group, as a shell's fg does): the screen
  // is drawn again and the answers work at once.
  const std::string group = tmux.display("#{pane_pid}");
  kill(-std::stoi(group), SIGCONT);
  ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
  EXPECT_NE(tmux.screen().find("ミルダン <ver 4>"), std::string::npos);
  tmux.keys("zu Enter");
  ASSERT_TRUE(tmux.waitFor("1/xxx")) << tmux.screen();
  tmux.keys("50 Enter");
  ASSERT_TRUE(tmux.waitFor("入力して下さい"));
  tmux.keys("Enter");
  for (int i = 0; i < 200 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
  EXPECT_EQ(readFile(dir.file("zu.DXF")).size(), 1537u);
}

// A terminal of 26 rows shows the status line on row 26: the run's answers
// and counts, the quiet tablet, the F12 file and the F10 wait. A terminal
// too small for the screen shows the size it needs, and the screen again
// once it has grown.
TEST(TerminalRun, StatusRowAndATerminalTooSmall) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::atomic<bool> go{false};
  testsupport::TestTablet tablet("wait-command PO; call wait; press Z 1234 567");
  tablet.onCall([&](const std::string&) {
    for (int i = 0; i < 600 && !go; ++i) std::this_thread::sleep_for(50ms);
  });
  tablet.start();
  Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_MODEM_LINES=ignore MIRUDAN_COM1=" +
                tablet.devicePath() + " " + MIRUDAN_BINARY + " 2>err; echo status=$? > status; sleep 30",
            26, 80);
  ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
  tmux.keys("work Enter 200 Enter 2.5 Enter");
  ASSERT_TRUE(tmux.waitFor("まだ何も受信していません")) << tmux.screen();
  EXPECT_EQ(line(tmux.screen(), 26), "work 1/200 線分 LINE 0 POINT 0 ﾀﾌﾞﾚｯﾄ待ち " + tablet.devicePath() +
                                         ": まだ何も受信していません");
  tmux.keys("F12");
  ASSERT_TRUE(tmux.waitFor("保存しました mirudan-001.png")) << tmux.screen();
  EXPECT_TRUE(testsupport::fileExists(dir.file("mirudan-001.png")));

  tmux.resize(20, 60);
  ASSERT_TRUE(tmux.waitFor("端末が小さすぎます: 80x25 以上が必要です (今 60x20)")) << tmux.screen();
  EXPECT_EQ(tmux.screen().find("ミルダン"), std::string::npos);
  tmux.resize(26, 80);
  ASSERT_TRUE(tmux.waitFor("線分入力モード")) << tmux.screen();

  tmux.keys("F10");
  ASSERT_TRUE(tmux.waitFor("F10: 次のﾀﾌﾞﾚｯﾄ入力で終了します")) << tmux.screen();
  go = true;
  ASSERT_TRUE(tablet.waitDone(10s));
  for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
  EXPECT_EQ(readFile(dir.file("err")), "mirudan: work.DXF: 0 LINE, 0 POINT, 1537 bytes\n");
}

// The status row's messages go at the next action, and take-backs say what
// they did: two in a row are counted, one pressed during a curve says it
// comes when the curve ends, and the curve's end (a finished element) clears
// what was shown before it.
TEST(TerminalRun, StatusMessagesClearAndTakeBacksSayWhatTheyDid) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // Two open chains of one segment each; a press after F12; line mode to
  // point mode to curve mode; a curve with BACKSPACE and F12 pressed during
  // its stream; F10, then the press that ends the run.
  testsupport::TestTablet tablet(
      "wait-command PO; press Z 1000 1000; press 1 3000 1000; press Z 1000 2000; press 1 3000 2000; call two;"
      "press Z 1000 3000; call pressed; press 3 0 0; press 3 0 0;"
      "press Z 0 0; stream Z 1000,1000 1200,1000 1400,1000 1600,1000; call curve;"
      "raw \"T,1600,1000,0\\r\\n\"; call ended; press 3 0 0");
  Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_MODEM_LINES=ignore MIRUDAN_COM1=" +
                tablet.devicePath() + " " + MIRUDAN_BINARY + " 2>err; echo status=$? > status; sleep 30",
            26, 80);
  auto row = [&] { return line(tmux.screen(), 26); };
  // Waits until the status row does (or, with `shows` false, no longer
  // does) hold `text`.
  auto rowHolds = [&](const std::string& text, bool shows = true) {
    for (int i = 0; i < 200; ++i) {
      if ((row().find(text) != std::string::npos) == shows) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  std::vector<std::string> failed;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failed.push_back(what + ": \"" + row() + "\"");
  };
  tablet.onCall([&](const std::string& step) {
    if (step == "two") {
      expect(rowHolds("LINE 2 POINT 0"), "the chains drawn");
      tmux.keys("BSpace");
      expect(rowHolds("1 を取り消しました"), "the first take-back");
      tmux.keys("BSpace");
      expect(rowHolds("1 を取り消しました (2 取り消し)"), "the second take-back counted");
      tmux.keys("F12");
      expect(rowHolds("保存しました mirudan-001.png"), "the snapshot told");
    } else if (step == "pressed") {
      expect(rowHolds("保存しました", false), "a press clears the message before it");
    } else if (step == "curve") {
      expect(tmux.waitFor("曲線入力モード"), "curve mode");
      tmux.keys("BSpace");
      expect(rowHolds("取り消しは曲線の終わりに行います"), "a take-back during the curve waits for its end");
      tmux.keys("F12");
      expect(rowHolds("保存しました mirudan-002.png"), "the second snapshot told");
    } else if (step == "ended") {
      expect(rowHolds("保存しました", false), "the curve's end clears the message before it");
      expect(rowHolds("を取り消しました"), "the curve taken back once it ended");
      expect(row().find("取り消しは曲線の終わりに") == std::string::npos, "the wait told no longer");
      tmux.keys("F10");
      expect(rowHolds("F10: 次のﾀﾌﾞﾚｯﾄ入力で終了します"), "F10 told");
    }
  });
  tablet.start();
  ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
  tmux.keys("work Enter 100 Enter 5 Enter");
  ASSERT_TRUE(tablet.waitDone(60s));
  for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
  EXPECT_EQ(failed, std::vector<std::string>{});
  // Both chains and the curve taken back: the drawing holds the segment of
  // the chain the mode change ended.
  EXPECT_EQ(readFile(dir.file("err")).rfind("mirudan: work.DXF: 1 LINE, 0 POINT, ", 0), 0u) << readFile(dir.file("err"));
}

// In curve mode the tablet stays in the stream setting after a curve and
// sends a record with no button every 20 ms. Those records are no press: the
// message of a take-back done at the curve's end, or of F12, stays.
TEST(TerminalRun, CurveModeIdleStreamKeepsTheMessage) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // Idle records alternate between a trigger with no button (the system
  // asks for the stream again: "SW") and the curve's first record, with no
  // button, which abandons it. Each group ends on a trigger, whose "SW" shows
  // the records before it were handled.
  const std::string record = "raw \"T,1400,1000,0\\r\\n\";";
  const std::string twoTriggers = "wait-command SW; wait-command SW;";
  testsupport::TestTablet tablet("wait-command PO; press 3 0 0; press 3 0 0;"
                                 "press Z 0 0; stream Z 1000,1000 1200,1000 1400,1000; call curve;" +
                                 record + "call ended;" + record + record + record + twoTriggers +
                                 "call idle after the take-back;" + record + record + record + record + twoTriggers +
                                 "call idle after F12;" + record + record);
  Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_MODEM_LINES=ignore MIRUDAN_COM1=" +
                tablet.devicePath() + " " + MIRUDAN_BINARY + " 2>err; echo status=$? > status; sleep 30",
            26, 80);
  auto row = [&] { return line(tmux.screen(), 26); };
  auto rowHolds = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (row().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  // Still there a while after the idle records were handled.
  auto stays = [&](const std::string& text) {
    std::this_thread::sleep_for(300ms);
    return row().find(text) != std::string::npos;
  };
  std::vector<std::string> failed;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failed.push_back(what + ": \"" + row() + "\"");
  };
  tablet.onCall([&](const std::string& step) {
    if (step == "curve") {
      expect(tmux.waitFor("曲線入力モード"), "curve mode");
      tmux.keys("BSpace");
      expect(rowHolds("取り消しは曲線の終わりに行います"), "the take-back waits for the curve's end");
    } else if (step == "ended") {
      expect(rowHolds("を取り消しました"), "the curve taken back once it ended");
    } else if (step == "idle after the take-back") {
      expect(stays("を取り消しました"), "the take-back told after idle records");
      tmux.keys("F12");
      expect(rowHolds("保存しました mirudan-001.png"), "the snapshot told");
    } else if (step == "idle after F12") {
      expect(stays("保存しました mirudan-001.png"), "the snapshot told after idle records");
      tmux.keys("F10");
      expect(rowHolds("F10: 次のﾀﾌﾞﾚｯﾄ入力で終了します"), "F10 told");
    }
  });
  tablet.start();
  ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
  tmux.keys("work Enter 100 Enter 5 Enter");
  ASSERT_TRUE(tablet.waitDone(60s));
  for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
  EXPECT_EQ(failed, std::vector<std::string>{});
  EXPECT_EQ(readFile(dir.file("err")).rfind("mirudan: work.DXF: 0 LINE, 0 POINT, ", 0), 0u) << readFile(dir.file("err"));
}

// A paced replay in a terminal says it stands in for a tablet, and its
// finished screen stays until a key is pressed.
TEST(TerminalRun, PacedReplayHoldsItsEndUntilAKey) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_COM1=replay-paced:'" + MIRUDAN_SOURCE_DIR +
                "/examples/points.rec' " + MIRUDAN_BINARY + " 2>err; echo status=$? > status; sleep 30",
            26, 80);
  ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
  tmux.keys("work Enter 100 Enter 5 Enter");
  ASSERT_TRUE(tmux.waitFor("記録ﾀﾌﾞﾚｯﾄ(実機はMIRUDAN_COM1=ﾎﾟｰﾄ)")) << tmux.screen();
  ASSERT_TRUE(tmux.waitFor("再生終了: 何かキーを押すと終了します")) << tmux.screen();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(readFile(dir.file("status")), "") << "the finished screen went away by itself";
  EXPECT_NE(line(tmux.screen(), 26).find("再生終了"), std::string::npos) << tmux.screen();
  tmux.keys("x");
  for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
  EXPECT_EQ(readFile(dir.file("err")).rfind("mirudan: work.DXF: ", 0), 0u) << readFile(dir.file("err"));
}

// How ./run.sh starts the program it built, with no graphical session: in a
// terminal on a recorded tablet drawing an example (none named), on the
// tablet MIRUDAN_COM1 names; with no terminal it only says how.
TEST(TerminalRun, RunScriptWithoutAGraphicalSession) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto launchWith = [](const std::string& settings) {
    return "env -u DISPLAY -u WAYLAND_DISPLAY -u MIRUDAN_DISPLAY -u MIRUDAN_COM1 " + settings + " " +
           MIRUDAN_SOURCE_DIR + "/scripts/launch " + MIRUDAN_BINARY;
  };
  const std::string launch = launchWith("");
  {
    TempDir dir;
    Tmux tmux("cd " + dir.path() + " && " + launch + " 2>err; echo status=$? > status; sleep 30", 26, 80);
    ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
    tmux.keys("work Enter 100 Enter Enter");
    ASSERT_TRUE(tmux.waitFor("記録ﾀﾌﾞﾚｯﾄ(実機はMIRUDAN_COM1=ﾎﾟｰﾄ)")) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("再生終了: 何かキーを押すと終了します", 20s)) << tmux.screen();
    tmux.keys("x");
    for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
    EXPECT_EQ(readFile(dir.file("err")).rfind("mirudan: work.DXF: ", 0), 0u) << readFile(dir.file("err"));
    EXPECT_NE(readFile(dir.file("work.DXF")).find("\r\nLINE\r\n"), std::string::npos);
  }
  {
    TempDir dir;
    Tmux tmux("cd " + dir.path() + " && " + launchWith("MIRUDAN_COM1=" + dir.file("ttyUSB0")) +
                  " 2>err; echo status=$? > status; sleep 30",
              26, 80);
    for (int i = 0; i < 200 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(readFile(dir.file("status")), "status=1\n");
    EXPECT_EQ(readFile(dir.file("err")), "デバイスが使用できません(ERR=68)\n" + dir.file("ttyUSB0") +
                                             ": No such file or directory\nmirudan: no file written\n");
  }
  const testsupport::ShellResult piped = testsupport::shell(launch + " txt </dev/null 2>&1");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.rfind("No graphical session here, so no window; the same program in this terminal, "
                            "with the tablet on /dev/ttyS0: MIRUDAN_DISPLAY=terminal MIRUDAN_COM1=/dev/ttyS0 ",
                            0),
            0u)
      << piped.out;
}

// A shorter read-out after a longer one leaves no digits of it behind.
TEST(TerminalRun, ReadOutShowsNoStaleDigits) {
  if (!testsupport::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::atomic<bool> go{false};
  // At 1/1000: 20000 units are X = %2000000, then 6000 units X = 600000.
  testsupport::TestTablet tablet("wait-command PO; press Z 20000 0; press Z 6000 0; call wait; press 3 0 0");
  tablet.onCall([&](const std::string&) {
    for (int i = 0; i < 600 && !go; ++i) std::this_thread::sleep_for(50ms);
  });
  tablet.start();
  Tmux tmux("cd " + dir.path() + " && MIRUDAN_DISPLAY=terminal MIRUDAN_MODEM_LINES=ignore MIRUDAN_COM1=" +
            tablet.devicePath() + " " + MIRUDAN_BINARY + " 2>err; echo status=$? > status; sleep 30");
  ASSERT_TRUE(tmux.waitFor("拡張子は指定不要")) << tmux.screen();
  tmux.keys("zu Enter 1000 Enter Enter");
  ASSERT_TRUE(tmux.waitFor("X = 600000")) << tmux.screen();
  const std::string screen = tmux.screen();
  EXPECT_EQ(line(screen, 11).substr(0, 12), "X = 600000  ") << screen;
  tmux.keys("F10");
  go = true;
  ASSERT_TRUE(tablet.waitDone(10s));
  for (int i = 0; i < 100 && readFile(dir.file("status")).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(dir.file("status")), "status=0\n");
}

}  // namespace
}  // namespace mirudan
