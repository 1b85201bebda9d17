// The real binary given what a careless or hostile user may give it: settings
// that name the run's own files, files that are not what they claim to be,
// control bytes for the messages, an input that ends too early, a graphical
// session that never answers, and tablet values no drawing can hold.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

struct Outcome {
  int code = -1;  // exit status, -1 when it did not exit
  bool timedOut = false;
  std::string out, err;
};

// One run of the binary in `dir` without a display: `env` on top of the
// test's own environment (less its MIRUDAN_ settings), `typed` as standard
// input.
Outcome run(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& typed, std::chrono::milliseconds limit = 15s) {
  writeFile(dir.file(".typed"), typed);
  std::vector<std::string> extra = {"MIRUDAN_DISPLAY=none"};
  extra.insert(extra.end(), env.begin(), env.end());
  testsupport::ChildStart start;
  start.argv = {MIRUDAN_BINARY};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.env = testsupport::childEnvironment(extra);
  start.dir = dir.path();
  start.in = dir.file(".typed");
  start.out = dir.file(".stdout");
  start.err = dir.file(".stderr");
  const testsupport::ChildEnd end = testsupport::waitChild(testsupport::startChild(start), limit);
  return {end.code, end.timedOut, readFile(dir.file(".stdout")), readFile(dir.file(".stderr"))};
}

// ---------------------------------------------------------------------------
// The calibration run when standard input ends while a coordinate is asked
// for: the run ends, as the digitizing run's dialogue does, and writes no
// file.

TEST(InputEnds, CalibrationRunEndsWhenTheKeysDo) {
  struct Case {
    const char* what;
    std::string typed;
  } cases[] = {
      {"while Y is asked", "50\n"},
      {"while X is asked with too few points", ""},
      {"while Y is asked, after a refused answer", "50\nabc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("p.rep"), "T,100,100,1\r\nT,0,0,2\r\n");
    const Outcome o = run(dir, {"--calibrate", "f.cal"}, {"MIRUDAN_COM1=replay:p.rep"}, c.typed, 10s);
    EXPECT_FALSE(o.timedOut) << "the run went on after its input ended";
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(fileExists(dir.file("f.cal")));
  }
}

// ---------------------------------------------------------------------------
// A setting that names a file the run writes (the recording) or reads (the
// tablet's replay) must not be the run's other files: by name, through a
// symbolic or hard link, whether the file is there yet or not. The run is
// refused before anything is written.

TEST(NamedFiles, SettingsNamingTheRunsOwnFilesAreRefused) {
  const std::string tablet = "T,100,100,1\r\nT,200,100,1\r\nT,200,200,2\r\n";
  const std::string drawing = "an earlier drawing";
  struct Case {
    const char* what;
    std::vector<std::string> args, env;
    const char* line;  // the first line on standard error, behind "mirudan: "
  } cases[] = {
      {"the recording is the replay", {"txt"}, {"MIRUDAN_RECORD=t.rep"},
       "MIRUDAN_RECORD=t.rep: the same file as the tablet's own file (MIRUDAN_COM1)"},
      {"the recording is the replay through a link", {"txt"}, {"MIRUDAN_RECORD=link.rep"},
       "MIRUDAN_RECORD=link.rep: the same file as the tablet's own file (MIRUDAN_COM1)"},
      {"the recording is a hard link of the replay", {"txt"}, {"MIRUDAN_RECORD=hard.rep"},
       "MIRUDAN_RECORD=hard.rep: the same file as the tablet's own file (MIRUDAN_COM1)"},
      {"the recording is the drawing", {"txt"}, {"MIRUDAN_RECORD=old.DXF"},
       "MIRUDAN_RECORD=old.DXF: the same file as old.DXF, a file this run writes"},
      {"the recording is the text file, not there yet", {"txt"}, {"MIRUDAN_RECORD=./zu.TXT"},
       "MIRUDAN_RECORD=./zu.TXT: the same file as zu.TXT, a file this run writes"},
      {"the recording is a backup, by another way", {"txt"}, {"MIRUDAN_RECORD=sub/../zu.DXF.BAK"},
       "MIRUDAN_RECORD=sub/../zu.DXF.BAK: the same file as zu.DXF.BAK, the backup this run keeps of zu.DXF"},
      {"the recording is a link that leads to the drawing-to-be", {"txt"}, {"MIRUDAN_RECORD=dangling"},
       "MIRUDAN_RECORD=dangling: the same file as zu.DXF, a file this run writes"},
      {"the replay is the drawing", {"txt"}, {"MIRUDAN_COM1=replay:old.DXF"},
       "MIRUDAN_COM1=replay:old.DXF: the same file as old.DXF, a file this run writes"},
      {"the calibration run writes the replay", {"--calibrate", "t.rep"}, {},
       "MIRUDAN_COM1=replay:t.rep: the same file as t.rep, the calibration file this run writes"},
      {"the recording is the calibration file", {"--calibrate", "f.cal"}, {"MIRUDAN_RECORD=f.cal"},
       "MIRUDAN_RECORD=f.cal: the same file as f.cal, the calibration file this run writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("t.rep"), tablet);
    writeFile(dir.file("old.DXF"), drawing);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("t.rep", dir.file("link.rep").c_str()), 0);
    ASSERT_EQ(::link(dir.file("t.rep").c_str(), dir.file("hard.rep").c_str()), 0);
    ASSERT_EQ(::symlink("zu.DXF", dir.file("dangling").c_str()), 0);
    std::vector<std::string> env = c.env;
    if (env.empty() || env[0].rfind("MIRUDAN_COM1=", 0) != 0) env.push_back("MIRUDAN_COM1=replay:t.rep");
    const std::string name = std::string(c.line).find("old.DXF") != std::string::npos ? "old" : "zu";
    const Outcome o = run(dir, c.args, env, name + "\n50\n5\n");
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), std::string("mirudan: ") + c.line + "; name another file");
    EXPECT_EQ(readFile(dir.file("t.rep")), tablet);
    EXPECT_EQ(readFile(dir.file("old.DXF")), drawing);
    for (const char* made : {"zu.DXF", "zu.TXT", "zu.DXF.BAK", "old.DXF.BAK", "old.TXT", "f.cal"}) {
      EXPECT_FALSE(fileExists(dir.file(made))) << made;
    }
  }
  // Another file is recorded to as ever.
  TempDir dir;
  writeFile(dir.file("t.rep"), tablet);
  const Outcome o = run(dir, {"txt"}, {"MIRUDAN_COM1=replay:t.rep", "MIRUDAN_RECORD=again.rep"}, "zu\n50\n5\n");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(readFile(dir.file("again.rep")), tablet);
}

// ---------------------------------------------------------------------------
// A file that must be a regular file, given as a FIFO nobody opens at the
// other end: refused at once with a line that says so, never waited on.

TEST(NamedFiles, AFifoWhereAFileMustBeIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> args, env;
    const char* line;
  } cases[] = {
      {"the recording", {"txt"}, {"MIRUDAN_RECORD=fifo"}, "mirudan: MIRUDAN_RECORD=fifo: not a regular file; name another file"},
      {"the calibration", {}, {"MIRUDAN_CALIBRATION=fifo"}, "mirudan: MIRUDAN_CALIBRATION=fifo: not a regular file (a FIFO)"},
      {"the calibration run's file", {"--calibrate", "fifo"}, {},
       "mirudan: --calibrate fifo: not a regular file (a FIFO) (the file is left as it is)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("t.rep"), "T,100,100,1\r\n");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::vector<std::string> env = c.env;
    env.push_back("MIRUDAN_COM1=replay:t.rep");
    const Outcome o = run(dir, c.args, env, "zu\n50\n5\n", 5s);
    EXPECT_FALSE(o.timedOut) << "the run waited for the FIFO's other end";
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_EQ(o.err, std::string(c.line) + "\n");
    EXPECT_FALSE(fileExists(dir.file("zu.DXF")));
  }
}

// ---------------------------------------------------------------------------
// Control bytes in what a message shows (a path, a file's own text) reach
// standard error as \xNN, whole: never a raw escape sequence, a lone 8-bit
// control or a NUL that cuts the message short.

// Every byte of the text that a terminal would act on or that would end
// the line: C0 but the line end, DEL, C1 in UTF-8, and a lone byte 0x80 to
// 0x9F.
std::vector<std::size_t> rawControls(const std::string& text) {
  std::vector<std::size_t> at;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7F) at.push_back(i);
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool whole = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; whole && k < n; ++k) whole = byte(i + k) >= 0x80 && byte(i + k) <= 0xBF;
    if (!whole) {
      if (c <= 0x9F) at.push_back(i);  // a lone 8-bit control
      ++i;
      continue;
    }
    if (c == 0xC2 && byte(i + 1) <= 0x9F) at.push_back(i);  // C1 in UTF-8
    i += n;
  }
  return at;
}

TEST(Diagnostics, ControlBytesAreShownEscapedAndWhole) {
  const std::string osc = "\x1b]0;pwned\x07";
  struct Case {
    const char* what;
    std::vector<std::string> args, env;
    std::string calibration;  // the text of cal.file, when not ""
    std::string shown;        // what standard error must hold
  } cases[] = {
      {"the calibration's path", {}, {"MIRUDAN_CALIBRATION=no" + osc}, "",
       "MIRUDAN_CALIBRATION=no\\x1B]0;pwned\\x07: No such file or directory"},
      {"the calibration file's own text", {}, {"MIRUDAN_CALIBRATION=cal.file"}, "mirudan-calibration 1\n" + osc + "\n",
       "unknown line \"\\x1B]0;pwned\\x07\""},
      {"a NUL in the calibration file", {}, {"MIRUDAN_CALIBRATION=cal.file"},
       std::string("mirudan-calibration 1\nab\0cd\n", 28), "unknown line \"ab\\x00cd\""},
      {"the path of the calibration run's file", {"--calibrate", "cal" + osc}, {}, "",
       "--calibrate cal\\x1B]0;pwned\\x07: "},
      {"a lone 8-bit CSI in the tablet's path", {}, {"MIRUDAN_COM1=/dev/tty\x9b" "2J"}, "",
       "/dev/tty\\x9B2J: No such file or directory"},
      {"a C1 CSI in UTF-8 in the tablet's path", {}, {"MIRUDAN_COM1=/dev/tty\xc2\x9b" "2J"}, "",
       "/dev/tty\\xC2\\x9B2J: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (!c.calibration.empty()) writeFile(dir.file("cal.file"), c.calibration);
    writeFile(dir.file("cal" + osc), "not a calibration\n");
    std::vector<std::string> env = c.env;
    env.push_back("MIRUDAN_COM1=/dev/null");  // behind: a case's own comes first
    const Outcome o = run(dir, c.args, env, "zu\n50\n5\n", 10s);
    EXPECT_NE(o.code, 0);
    EXPECT_EQ(rawControls(o.err), std::vector<std::size_t>{}) << o.err;
    EXPECT_NE(o.err.find(c.shown), std::string::npos) << o.err;
  }
}

// ---------------------------------------------------------------------------
// A backup that cannot be kept (its name is a folder's) stops the run before
// any file is moved: the text file, the settings file and their older
// backups stay as they were, when starting a drawing and when continuing one.

TEST(Backups, EveryBackupIsCheckedBeforeAnyIsMoved) {
  struct Case {
    const char* what;
    const char* folder;  // the backup name that is a folder
  } cases[] = {
      {"the DXF file's backup", "zu.DXF.BAK"},
      {"the text file's backup", "zu.TXT.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("t.rep"), "T,100,100,1\r\nT,200,100,1\r\nT,200,200,2\r\n");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"zu.DXF", "the drawing before"}, {"zu.TXT", "its text before"},
        {"zu.DXF.BAK", "the drawing before that"}, {"zu.TXT.BAK", "its text before that"},
        {"zu.mirudan", "its settings before"}};
    for (const auto& [name, bytes] : files) {
      if (name == c.folder) {
        ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0755), 0);
      } else {
        writeFile(dir.file(name), bytes);
      }
    }
    const Outcome o = run(dir, {"txt"}, {"MIRUDAN_COM1=replay:t.rep"}, "zu\n50\n5\n");
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find(std::string(c.folder) + ": Is a directory"), std::string::npos) << o.err;
    for (const auto& [name, bytes] : files) {
      if (name != c.folder) {
        EXPECT_EQ(readFile(dir.file(name)), bytes) << name;
      }
    }
    EXPECT_FALSE(fileExists(dir.file("zu.mirudan.BAK")));
  }
}

TEST(Backups, ContinuingMovesNoFileWhenABackupCannotBeKept) {
  for (const char* folder : {"zu.DXF.BAK", "zu.TXT.BAK"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    writeFile(dir.file("t.rep"), "T,100,100,1\r\nT,200,100,1\r\nT,200,200,2\r\n");
    ASSERT_EQ(run(dir, {"txt"}, {"MIRUDAN_COM1=replay:t.rep"}, "zu\n50\n5\n").code, 0);
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"zu.DXF", "zu.TXT", "zu.mirudan"}) files.emplace_back(name, readFile(dir.file(name)));
    ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0755), 0);
    const Outcome o = run(dir, {"--continue", "zu"}, {"MIRUDAN_COM1=replay:t.rep"}, "");
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find(std::string(folder) + ": Is a directory"), std::string::npos) << o.err;
    for (const auto& [name, bytes] : files) EXPECT_TRUE(readFile(dir.file(name)) == bytes) << name;
    for (const char* backup : {"zu.DXF.BAK", "zu.TXT.BAK", "zu.mirudan.BAK"}) {
      if (std::string(backup) != folder) {
        EXPECT_FALSE(fileExists(dir.file(backup))) << backup;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// A graphical session that takes the connection and never answers (an X
// server on TCP that only listens): the run falls back as with no session,
// and a window asked for by MIRUDAN_DISPLAY stops with the device message.

TEST(SilentSession, TheProbeGivesUpAfterItsBound) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int display = -1;
  for (int n = 70; n < 99 && display < 0; ++n) {
    at.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
    if (::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) display = n;
  }
  ASSERT_GE(display, 0) << "no free X display port";
  ASSERT_EQ(::listen(server, 8), 0);  // connections are taken, never answered
  const std::string x = "DISPLAY=127.0.0.1:" + std::to_string(display);
  struct Case {
    const char* what;
    std::vector<std::string> env;
    int code;
    const char* said;
  } cases[] = {
      {"the display left to choose", {x, "MIRUDAN_DISPLAY"}, 0, "zu.DXF"},
      {"the window asked for", {x, "MIRUDAN_DISPLAY=window"}, 1, "does not answer within 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("t.rep"), "T,100,100,1\r\nT,200,100,1\r\nT,200,200,2\r\n");
    std::vector<std::string> extra = c.env;
    extra.push_back("MIRUDAN_COM1=replay:t.rep");
    extra.push_back("WAYLAND_DISPLAY");
    writeFile(dir.file(".typed"), "zu\n50\n5\n");
    testsupport::ChildStart start;
    start.argv = {MIRUDAN_BINARY};
    start.env = testsupport::childEnvironment(extra);
    // A name without a value leaves the test's own environment out: only
    // these variables are set.
    std::erase_if(start.env, [](const std::string& v) { return v.find('=') == std::string::npos; });
    start.dir = dir.path();
    start.in = dir.file(".typed");
    start.out = dir.file(".stdout");
    start.err = dir.file(".stderr");
    const testsupport::ChildEnd end = testsupport::waitChild(testsupport::startChild(start), 10s);
    const std::string err = readFile(dir.file(".stderr"));
    EXPECT_FALSE(end.timedOut) << "the start-up waited for the silent session";
    EXPECT_EQ(end.code, c.code) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
  }
  ::close(server);
}

}  // namespace
}  // namespace mirudan
