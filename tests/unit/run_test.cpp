// Whole runs in one process: the dialogue typed on a scripted keyboard, the
// tablet a scripted port, the files real files in a temporary directory.
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "devices/port/status_port.h"
#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "platform/console/keyboard.h"
#include "platform/screen/screen_model.h"
#include "support/run_station.h"
#include "support/scripted_port.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "texts.h"

namespace mirudan {
namespace {

using testsupport::LentPort;
using testsupport::ScriptedPort;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::fileExists;
using testsupport::rowBytes;

// A scripted port that also looks at the screen when the first record is
// asked for, so a test can check the digitizing screen before the end of the
// run clears it.
class WatchedPort : public ScriptedPort {
 public:
  using ScriptedPort::ScriptedPort;
  std::function<void()> onFirstReceive;
  std::function<void(std::size_t)> onReceive;  // with the number delivered so far
  std::size_t receive(char* b, std::size_t cap, const std::function<void()>& onWake) override {
    if (onFirstReceive) {
      onFirstReceive();
      onFirstReceive = nullptr;
    }
    if (onReceive) onReceive(delivered());
    return ScriptedPort::receive(b, cap, onWake);
  }
};

// A run station with a watched scripted port the rig keeps and lends to the
// run.
class RunRig : public testsupport::RunStation {
 public:
  run::RunOutcome run(const std::string& tail = "") {
    run::RunPlatform p{console, screen, *files,
                       [this] {
                         portOpened = true;
                         if (portFails) {
                           throw platform::PlatformFailure(platform::FailureKind::DeviceUnavailable,
                                                           "/dev/ttyUSB0: No such file or directory");
                         }
                         return std::unique_ptr<platform::Port>(std::make_unique<LentPort>(*port));
                       },
                       nullptr, nullptr};
    return run::runSystem(tail, p);
  }

  std::string base() const { return dir.file("zu"); }
  std::string dxf() const { return readFile(dir.file("zu.DXF")); }

  std::unique_ptr<WatchedPort> port = std::make_unique<WatchedPort>();
  WatchedPort* portView = port.get();  // the same port, for the checks
  bool portOpened = false;
  bool portFails = false;  // opening the port fails as an unplugged adapter does
};

std::size_t lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(Run, EmptyNameOrZeroScaleEndsQuietly) {
  struct Case {
    std::vector<std::string> answers;
  } cases[] = {
      {{""}},
      {{"    "}},
      {{"zu", "0"}},
      {{"zu", ""}},
  };
  for (const Case& c : cases) {
    RunRig rig;
    std::vector<std::string> answers = c.answers;
    if (!answers.empty() && answers[0] == "zu") answers[0] = rig.base();
    rig.type(answers);
    run::RunOutcome out = rig.run("txt");
    EXPECT_EQ(out.status, 0);
    EXPECT_FALSE(out.message.has_value());
    EXPECT_FALSE(rig.portOpened) << "nothing is sent to the tablet";
    EXPECT_FALSE(fileExists(rig.dir.file("zu.DXF")));
    EXPECT_FALSE(fileExists(rig.dir.file("zu.TXT")));
  }
}

TEST(Run, RunWithoutElements) {
  RunRig rig;
  rig.type({rig.base(), "200", ""});
  rig.port->markEndKeyAt(0, rig.trap);
  rig.port->addRecord(1234, 567, 1);
  run::RunOutcome out = rig.run("TXT");
  EXPECT_EQ(out.status, 0);
  std::string dxf = rig.dxf();
  EXPECT_EQ(dxf.size(), 1537u);
  EXPECT_EQ(lines(dxf), 278u);
  EXPECT_EQ(dxf.substr(dxf.size() - 23), " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n");
  EXPECT_TRUE(fileExists(rig.dir.file("zu.TXT")));
  EXPECT_EQ(readFile(rig.dir.file("zu.TXT")), "");
  // The set-up commands in order, then line mode's "PO".
  std::vector<std::string> expected = {"SC6350,4620", "OC0", "ST", "PO"};
  EXPECT_EQ(rig.portView->commands(), expected);
  EXPECT_TRUE(rig.portView->closed());
  // The run leaves the screen cleared.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(rowBytes(rig.screen, r), "") << r;
}

TEST(Run, DialogueScreenAndRefusedAnswers) {
  const Texts& t = texts();
  // A refused name (a comma), then "zu", then a refused scale (1/200), then
  // 0, which ends the run before anything is created.
  RunRig rig;
  rig.type({"a,b", "zu", "1/200", "0"});
  EXPECT_EQ(rig.run().status, 0);
  EXPECT_FALSE(rig.portOpened);
  EXPECT_EQ(rowBytes(rig.screen, 1), "") << "no command-line word: row 1 stays empty";
  EXPECT_EQ(rowBytes(rig.screen, 2), std::string(15, ' ') + t.title_dialogue);
  EXPECT_EQ(rowBytes(rig.screen, 6), "     " + t.prompt_name + "a,b");
  EXPECT_EQ(rowBytes(rig.screen, 7), t.refused);
  EXPECT_EQ(rowBytes(rig.screen, 8), t.prompt_name + "zu");
  EXPECT_EQ(rowBytes(rig.screen, 9), "     " + t.prompt_scale + "1/200");
  EXPECT_EQ(rowBytes(rig.screen, 10), t.refused);
  EXPECT_EQ(rowBytes(rig.screen, 11), t.prompt_scale + "0");
  EXPECT_EQ(rowBytes(rig.screen, 18), "     " + t.hint_empty_ends);
}

TEST(Run, AnswersFillTheSettings) {
  RunRig rig;
  rig.type({"  " + rig.base() + "  ", "-50", "2.5"});
  rig.port->addRecord(0, 0, 4);  // to point mode
  rig.port->addRecord(10, -20, 1);
  rig.port->markEndKeyAt(2, rig.trap);
  rig.port->addRecord(0, 0, 1);
  rig.run();
  // X = 10 / 10 * -50 = -50, Y = -2 * -50 = 100: the scale is taken as typed.
  EXPECT_NE(rig.dxf().find(" 10 \r\n-50 \r\n 20 \r\n 100 \r\n"), std::string::npos);
  EXPECT_FALSE(fileExists(rig.dir.file("zu.TXT")));
}

TEST(Run, CommandLineWordShowsTheEdition) {
  RunRig rig;
  rig.type({""});
  rig.run("  txt");
  EXPECT_EQ(rowBytes(rig.screen, 1), texts().edition_txt);
  RunRig plain;
  plain.type({""});
  plain.run("TXT X");
  EXPECT_EQ(rowBytes(plain.screen, 1), "");
}

TEST(Run, DigitizingScreenAfterTheEntry) {
  RunRig rig;
  const Texts& t = texts();
  rig.type({rig.base(), "100", "5"});
  std::vector<std::string> rows(26);
  bool frame = false;
  rig.portView->onFirstReceive = [&] {
    for (int r = 1; r <= 25; ++r) rows[r] = rowBytes(rig.screen, r);
    frame = rig.screen.pixel(170, 40) == 7 && rig.screen.pixel(630, 360) == 7 &&
            rig.screen.pixel(400, 40) == 7 && rig.screen.pixel(170, 200) == 7;
  };
  rig.port->markEndKeyAt(0, rig.trap);
  rig.port->addRecord(10, 10, 1);
  rig.run();
  EXPECT_EQ(rows[1], std::string(15, ' ') + t.title);
  EXPECT_EQ(rows[2], "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[3 + i], t.help_line[i]);
  EXPECT_EQ(rows[7], t.help_end);
  EXPECT_EQ(rows[8], t.title_line);
  EXPECT_TRUE(frame);
}

TEST(Run, EndKeyWhileARecordIsAwaitedDropsThatRecord) {
  RunRig rig;
  rig.type({rig.base(), "1", "5"});
  // Point mode after a code-4 record; F10 comes while the point is awaited.
  rig.port->addRecord(0, 0, 4);
  rig.port->addRecord(100, 100, 1);
  rig.port->addRecord(200, 200, 1);
  rig.port->markEndKeyAt(2, rig.trap);
  rig.run();
  std::string dxf = rig.dxf();
  // One POINT record (10 lines) between header and trailer.
  EXPECT_EQ(lines(dxf), 278u + 10u);
  EXPECT_NE(dxf.find(" 10 \r\n 10 \r\n 20 \r\n 10 \r\n"), std::string::npos);
  EXPECT_EQ(dxf.find(" 20 \r\n 20 \r\n"), std::string::npos);
}

// F10 with a chain in progress: the status line says how many points are
// not yet a line and that button 1 or 2 finishes them, and that F10 again
// ends at once; the end of the run names the points not written.
TEST(Run, EndKeyWithAChainInProgressTellsOfItsPoints) {
  const Texts& t = texts();
  struct Case {
    const char* what;
    std::vector<float> codes;  // the presses before F10
    int open;
  } cases[] = {
      {"two points of a chain", {1, 1}, 2},
      {"a chain finished", {1, 2}, 0},
      {"a chain left for point mode", {1, 1, 4}, 0},
  };
  for (const Case& c : cases) {
    RunRig rig;
    rig.type({rig.base(), "1", "5"});
    for (float code : c.codes) rig.port->addRecord(100, 100, code);
    rig.port->addRecord(200, 200, 2);  // the press that ends the wait, not taken
    std::string said;
    rig.portView->onReceive = [&](std::size_t delivered) {
      if (delivered != c.codes.size()) return;
      rig.trap.markEndKey();
      // What the tablet's port shows while F10 waits for the record.
      testsupport::ScriptedPort quiet({testsupport::ScriptedPort::record(1, 1, 1)});
      platform::StatusPort status(std::make_unique<LentPort>(quiet), rig.screen.status(), "", rig.trap);
      char buf[64];
      status.receive(buf, sizeof buf, nullptr);
      said = rig.screen.status().event();
    };
    run::RunOutcome out = rig.run();
    const std::string wants = c.open > 0 ? t.event_end_chain_before + std::to_string(c.open) + t.event_end_chain_after
                                         : t.event_end_waits;
    EXPECT_EQ(said, wants + t.event_end_again) << c.what;
    const std::string note = std::to_string(c.open) + " points of the chain in progress not written";
    bool named = false;
    for (const std::string& line : out.summary) named = named || line.find(note) != std::string::npos;
    EXPECT_EQ(named, c.open > 0) << c.what;
  }
}

TEST(Run, StopSignalWhileARecordIsAwaited) {
  RunRig rig;
  rig.type({rig.base(), "1", "5"});
  rig.port->addRecord(100, 100, 1);
  rig.portView->onReceive = [&rig](std::size_t delivered) {
    if (delivered == 1) rig.trap.markStop(SIGTERM);
  };
  rig.port->addRecord(200, 200, 2);  // never read: the stop ends the wait
  run::RunOutcome out = rig.run();
  EXPECT_EQ(out.status, 128 + SIGTERM);
  std::string dxf = rig.dxf();
  EXPECT_EQ(dxf.substr(dxf.size() - 23), " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n");
  EXPECT_EQ(lines(dxf), 278u) << "the open chain is not written";
}

// The end of the tablet's input ends the run as F10 pressed while the next
// record was awaited: the same files, screen and status line, and nothing
// marked in the key trap.
TEST(Run, EndOfTheInputEndsTheRunAsTheEndKey) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> records;  // X, Y, code
  } cases[] = {
      {"at once", {}},
      {"line mode, open chain", {{100, 100, 1}, {300, 100, 1}, {300, 300, 2}, {500, 500, 1}}},
      {"point mode", {{0, 0, 4}, {120, 340, 1}, {130, 350, 1}}},
      {"curve mode, tracing", {{0, 0, 4}, {0, 0, 4}, {100, 100, 1}, {200, 100, 0}, {300, 150, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Ended {
      run::RunOutcome out;
      std::string dxf, txt, status;
      bool endKey = false;
    } ended[2];
    for (const bool endKey : {true, false}) {
      RunRig rig;
      rig.type({rig.base(), "100", "5"});
      for (const auto& r : c.records) rig.port->addRecord(r[0], r[1], r[2]);
      if (endKey) {
        rig.port->markEndKeyAt(c.records.size(), rig.trap);
        rig.port->addRecord(900, 900, 1);  // read, and not processed
      }
      Ended& e = ended[endKey ? 0 : 1];
      e.out = rig.run("txt");
      e.dxf = rig.dxf();
      e.txt = readFile(rig.dir.file("zu.TXT"));
      e.status = rig.screen.status().text();
      e.status.erase(0, rig.base().size());  // each run has a directory of its own
      e.endKey = rig.trap.endKeyMarked();
      for (int r = 1; r <= 25; ++r) EXPECT_EQ(rowBytes(rig.screen, r), "") << r;
    }
    EXPECT_TRUE(ended[0].endKey);
    EXPECT_FALSE(ended[1].endKey) << "the end of the input is no key";
    EXPECT_EQ(ended[1].out.status, 0);
    EXPECT_FALSE(ended[1].out.message.has_value());
    EXPECT_EQ(ended[1].dxf, ended[0].dxf);
    EXPECT_EQ(ended[1].dxf.substr(ended[1].dxf.size() - 23), " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n");
    EXPECT_EQ(ended[1].txt, ended[0].txt);
    EXPECT_EQ(ended[1].status, ended[0].status);
  }
}

TEST(Run, EndKeyDuringTheDialogueCreatesNothing) {
  RunRig rig;
  rig.keyboard.pushCharacter("z");
  rig.keyboard.pressF10();
  rig.keyboard.pushCharacter("u");
  rig.keyboard.pushReturn();
  run::RunOutcome out = rig.run();
  EXPECT_EQ(out.status, 0);
  EXPECT_FALSE(rig.portOpened);
  EXPECT_FALSE(fileExists("zu.DXF"));
}

TEST(Run, MissingDirectoryStopsWithItsMessage) {
  RunRig rig;
  rig.type({rig.dir.file("no/such/zu"), "1", "5"});
  run::RunOutcome out = rig.run();
  EXPECT_EQ(out.status, 1);
  ASSERT_TRUE(out.message.has_value());
  EXPECT_EQ(*out.message, "パスが見つかりません(ERR=76)");
  EXPECT_NE(out.detail.find("no/such/zu.DXF"), std::string::npos);
  // The port was opened first (a missing tablet must not cost a file) and is
  // closed again.
  EXPECT_TRUE(rig.portOpened);
}

TEST(Run, TabletThatCannotBeOpenedLeavesEveryFileAsItWas) {
  RunRig rig;
  writeFile(rig.dir.file("zu.DXF"), "yesterday's drawing");
  writeFile(rig.dir.file("zu.TXT"), "yesterday's points");
  rig.portFails = true;
  rig.type({rig.base(), "200", ""});
  run::RunOutcome out = rig.run("txt");
  EXPECT_EQ(out.status, 1);
  ASSERT_TRUE(out.message.has_value());
  EXPECT_EQ(*out.message, "デバイスが使用できません(ERR=68)");
  EXPECT_EQ(readFile(rig.dir.file("zu.DXF")), "yesterday's drawing");
  EXPECT_EQ(readFile(rig.dir.file("zu.TXT")), "yesterday's points");
  EXPECT_FALSE(fileExists(rig.dir.file("zu.DXF.BAK")));
  EXPECT_EQ(out.summary, std::vector<std::string>{"no file written"});
}

TEST(Run, ReplacedFilesAreKeptAsBackupsAndSummarised) {
  struct Case {
    const char* oldDxf;  // nullptr: no file before the run
    const char* oldTxt;
    bool dxfKept, txtKept;
  } cases[] = {
      {nullptr, nullptr, false, false},
      {"old drawing", nullptr, true, false},
      {"old drawing", "", true, false},  // an empty file is replaced without a backup
      {"", "old points", false, true},
  };
  for (const Case& c : cases) {
    RunRig rig;
    const std::string what = std::string(c.oldDxf ? c.oldDxf : "-") + " / " + (c.oldTxt ? c.oldTxt : "-");
    writeFile(rig.dir.file("zu.DXF.BAK"), "an older backup");
    if (c.oldDxf) writeFile(rig.dir.file("zu.DXF"), c.oldDxf);
    if (c.oldTxt) writeFile(rig.dir.file("zu.TXT"), c.oldTxt);
    rig.type({rig.base(), "200", ""});
    rig.port->addRecord(1000, 1000, 1);
    rig.port->addRecord(2000, 1000, 2);
    rig.port->markEndKeyAt(2, rig.trap);
    rig.port->addRecord(0, 0, 1);
    run::RunOutcome out = rig.run("txt");
    EXPECT_EQ(out.status, 0) << what;
    EXPECT_EQ(readFile(rig.dir.file("zu.DXF.BAK")), c.dxfKept ? c.oldDxf : "an older backup") << what;
    EXPECT_EQ(fileExists(rig.dir.file("zu.TXT.BAK")), c.txtKept) << what;
    if (c.txtKept) {
      EXPECT_EQ(readFile(rig.dir.file("zu.TXT.BAK")), c.oldTxt) << what;
    }
    const std::string dxfSize = std::to_string(rig.dxf().size());
    const std::string txtSize = std::to_string(readFile(rig.dir.file("zu.TXT")).size());
    std::vector<std::string> summary = {
        rig.base() + ".DXF: 1 LINE, 0 POINT, " + dxfSize + " bytes" +
            (c.dxfKept ? "; the file it replaced is kept as " + rig.base() + ".DXF.BAK" : ""),
        rig.base() + ".TXT: 1 record, " + txtSize + " bytes" +
            (c.txtKept ? "; the file it replaced is kept as " + rig.base() + ".TXT.BAK" : "")};
    EXPECT_EQ(out.summary, summary) << what;
  }
}

}  // namespace
}  // namespace mirudan
