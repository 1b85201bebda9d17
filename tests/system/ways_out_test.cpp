// The real binary at the edges of its input and on every way out: odd
// standard descriptors, answers and record fields longer than a line, escape
// sequences typed into an answer, control bytes in the names a message
// shows, stop signals in every wait, a flood of keys, a port another station
// holds, a disk that fills without room set aside, and --mend for files a
// power cut left without their end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dxf_check.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::fileExists;

// One start of the real binary.
struct Launch {
  std::string dir;                  // current directory
  std::vector<std::string> args;    // behind the program name
  std::vector<std::string> env;     // "NAME=VALUE" on top of the test's own
  std::string answers;              // standard input, from a file
  std::string inputPath;            // or standard input from this path (a FIFO)
  std::vector<int> closed;          // standard descriptors closed at the start
};

struct Outcome {
  int code = -1;   // exit status, -1 when it did not exit
  int signal = 0;  // the signal that ended it
  bool timedOut = false;
  std::string out, err;
};

pid_t spawn(const Launch& l) {
  writeFile(l.dir + "/.answers", l.answers);
  std::vector<std::string> extra = {"MIRUDAN_DISPLAY=none"};
  extra.insert(extra.end(), l.env.begin(), l.env.end());
  testsupport::ChildStart start;
  start.argv = {MIRUDAN_BINARY};
  start.argv.insert(start.argv.end(), l.args.begin(), l.args.end());
  start.env = testsupport::childEnvironment(extra);
  start.dir = l.dir;
  start.in = l.inputPath.empty() ? l.dir + "/.answers" : l.inputPath;
  start.out = l.dir + "/.stdout";
  start.err = l.dir + "/.stderr";
  start.closed = l.closed;
  return testsupport::startChild(start);
}

Outcome finish(pid_t pid, const Launch& l, std::chrono::milliseconds limit = 15s) {
  Outcome o;
  const testsupport::ChildEnd end = testsupport::waitChild(pid, limit);
  o.code = end.code;
  o.signal = end.signal;
  o.timedOut = end.timedOut;
  o.out = readFile(l.dir + "/.stdout");
  o.err = readFile(l.dir + "/.stderr");
  return o;
}

Outcome runOnce(const Launch& l, std::chrono::milliseconds limit = 15s) { return finish(spawn(l), l, limit); }

// The lines of standard error, without the summary of the files.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("mirudan: ", 0) != 0 || out.empty()) out.push_back(line);
  }
  return out;
}

// A replay run in `dir` that digitizes the records given.
Launch replayRun(const TempDir& dir, const std::string& records, const std::string& answers = "zu\n50\n5\n") {
  writeFile(dir.file("tablet.rep"), records);
  Launch l;
  l.dir = dir.path();
  l.env = {"MIRUDAN_COM1=replay:" + dir.file("tablet.rep")};
  l.answers = answers;
  return l;
}

// ---------------------------------------------------------------------------
// Numeric fields are read whole: leading zeros, long fractions and digits
// far beyond a single's precision give the value of the field.

TEST(WaysOut, NumericFieldsAreReadWhole) {
  const std::string zeros(300, '0');
  struct Case {
    std::string field;
    std::string same;  // a short field with the same value
  } cases[] = {
      {zeros + "1234", "1234"},
      {"1234." + zeros + "1", "1234"},
      {"1" + zeros + "e-297", "1000"},
      {"0." + zeros + "1234e304", "1234"},
      // Halfway between two singles, then a non-zero digit far behind:
      // rounds up, not to even.
      {"16777217." + zeros + "1", "16777218"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.same);
    TempDir a, b;
    Outcome oa = runOnce(replayRun(a, "T,0,0,4\r\nT," + c.field + "," + c.field + ",1\r\n"));
    Outcome ob = runOnce(replayRun(b, "T,0,0,4\r\nT," + c.same + "," + c.same + ",1\r\n"));
    ASSERT_EQ(oa.code, 0) << oa.err;
    ASSERT_EQ(ob.code, 0) << ob.err;
    // The entities: the one POINT record and the trailer.
    auto entities = [](const std::string& dxf) { return dxf.substr(std::min(dxf.size(), dxf.find("ENTITIES"))); };
    const std::string got = entities(readFile(a.file("zu.DXF")));
    EXPECT_EQ(got, entities(readFile(b.file("zu.DXF"))));
    EXPECT_NE(got.find("POINT"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Escape sequences typed into an answer are swallowed whole, their payload
// with them.

TEST(WaysOut, EscapeSequencesInAnAnswerAreSwallowedWhole) {
  struct Case {
    const char* what;
    std::string sequence;
  } cases[] = {
      {"OSC ended by BEL", "\x1b]0;ab\x07"},
      {"OSC ended by ESC \\", "\x1b]2;title;x\x1b\\"},
      {"DCS", "\x1bP1$r0m\x1b\\"},
      {"APC", "\x1b_payload\x1b\\"},
      {"CSI", "\x1b[1;5A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Outcome o = runOnce(replayRun(dir, "", c.sequence + "zu\n50\n5\n"));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(fileExists(dir.file("zu.DXF")));
  }
}

// ---------------------------------------------------------------------------
// An answer longer than the input line is refused and asked again, never cut
// short: the existing drawing of the shorter name stays as it is.

TEST(WaysOut, AnswerLongerThanTheLineIsAskedAgain) {
  TempDir dir;
  const std::string base = dir.path() + "/" + std::string(255 - dir.path().size() - 6, 'p') + "/plan";
  ASSERT_EQ(base.size(), 255u);
  mkdir(base.substr(0, base.rfind('/')).c_str(), 0755);
  writeFile(base + ".DXF", "the earlier drawing");
  Outcome o = runOnce(replayRun(dir, "", base + "_version2\nzu\n50\n5\n"));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(readFile(base + ".DXF"), "the earlier drawing");
  EXPECT_FALSE(fileExists(base + "_version2.DXF"));
  EXPECT_TRUE(fileExists(dir.file("zu.DXF")));
  // An answer of exactly the line's length is taken.
  TempDir exact;
  std::string name(255, 'n');
  Outcome e = runOnce(replayRun(exact, "", name.substr(0, 251) + "\n50\n5\n"));
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_TRUE(fileExists(exact.file(name.substr(0, 251) + ".DXF")));
}

// ---------------------------------------------------------------------------
// A device or file name with control characters goes into the message
// escaped: each message stays two lines.

TEST(WaysOut, ControlCharactersInNamesAreEscapedInMessages) {
  struct Case {
    const char* what;
    std::string com1;
    std::string shown;
  } cases[] = {
      {"device with a newline", "/nonexistent/tty\nUSB0", "/nonexistent/tty\\x0AUSB0"},
      {"replay with an escape", "replay:/nonexistent/\x1b[2Jrep", "/nonexistent/\\x1B[2Jrep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Launch l = replayRun(dir, "");
    l.env = {"MIRUDAN_COM1=" + c.com1};
    Outcome o = runOnce(l);
    EXPECT_EQ(o.code, 1);
    std::vector<std::string> err = lines(o.err);
    ASSERT_EQ(err.size(), 2u) << o.err;
    EXPECT_EQ(err[0], "デバイスが使用できません(ERR=68)");
    EXPECT_EQ(err[1].rfind(c.shown + ": ", 0), 0u) << err[1];
  }
  // A bad setting's line, too.
  TempDir dir;
  Launch l = replayRun(dir, "");
  l.env = {"MIRUDAN_ZOOM=5\n6"};
  Outcome o = runOnce(l);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(lines(o.err).size(), 1u) << o.err;
}

// ---------------------------------------------------------------------------
// A standard descriptor closed at the start: /dev/null stands in for it.

TEST(WaysOut, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  struct Case {
    const char* what;
    std::vector<int> closed;
    int code;
  } cases[] = {
      // No input: the first answer is empty, the run ends quietly.
      {"standard input", {0}, 0},
      {"standard output and error", {1, 2}, 0},
      {"all three", {0, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Launch l = replayRun(dir, "T,0,0,4\r\nT,1,1,1\r\n");
    l.closed = c.closed;
    Outcome o = runOnce(l, 5s);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.code, c.code);
    const bool answered = c.closed.empty() || c.closed[0] != 0;
    EXPECT_EQ(fileExists(dir.file("zu.DXF")), answered);
    if (answered) {
      EXPECT_TRUE(testsupport::checkDxf(readFile(dir.file("zu.DXF"))).trailer);
    }
  }
}

// ---------------------------------------------------------------------------
// A stop is honoured in every wait: SIGTERM ends the run with 143 (and the
// trailer, once the DXF file is open) also where the run waits for a port
// that takes no bytes, for the reader of an output file that is a FIFO, or
// for the writer of a replay FIFO.

// A pseudo-terminal whose output is stopped: a port that takes no bytes.
struct StoppedPort {
  int master = -1, slave = -1;
  std::string path;
  StoppedPort() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // Fill what the port takes, then stop its output.
    tcflow(slave, TCOOFF);
  }
  ~StoppedPort() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

int fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_size) : -1;
}

// Whether the process has a handler of its own for SIGTERM (SigCgt in its
// status).
bool catchesStop(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

TEST(WaysOut, StopIsHonouredInEveryWait) {
  enum Wait { PortTakesNoBytes, OutputFileIsAFifo, ReplayFifoWithoutWriter };
  struct Case {
    const char* what;
    Wait wait;
    bool trailer;  // the DXF file is open by then and gets its trailer
  } cases[] = {
      {"port that takes no bytes", PortTakesNoBytes, true},
      {"output file that is a FIFO", OutputFileIsAFifo, false},
      {"replay FIFO without a writer", ReplayFifoWithoutWriter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    StoppedPort port;
    Launch l = replayRun(dir, "");
    if (c.wait == PortTakesNoBytes) {
      ASSERT_GE(port.slave, 0);
      l.env = {"MIRUDAN_COM1=" + port.path};
    } else if (c.wait == OutputFileIsAFifo) {
      ASSERT_EQ(mkfifo(dir.file("zu.DXF").c_str(), 0644), 0);
    } else {
      ASSERT_EQ(mkfifo(dir.file("tablet.fifo").c_str(), 0644), 0);
      l.env = {"MIRUDAN_COM1=replay:" + dir.file("tablet.fifo")};
    }
    pid_t pid = spawn(l);
    // Until the run waits there: its stop handler is in place (a loaded
    // machine can take long to start it), the DXF header is out where it
    // is to be, and a little longer.
    for (int i = 0; i < 1000 && !catchesStop(pid); ++i) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 200 && fileSize(dir.file("zu.DXF")) < (c.trailer ? 1514 : 0); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(300ms);
    kill(pid, SIGTERM);
    Outcome o = finish(pid, l, 5s);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.code, 128 + SIGTERM) << o.err;
    if (c.trailer) {
      EXPECT_TRUE(testsupport::checkDxf(readFile(dir.file("zu.DXF"))).trailer);
    }
  }
}

// ---------------------------------------------------------------------------
// One station per port: a second one is refused with a reason that names the
// first, also when it runs as root (which TIOCEXCL does not hold back).

TEST(WaysOut, SecondStationOnThePortIsRefusedNamingTheFirst) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string device = ptsname(master);
  TempDir first, second;
  Launch a = replayRun(first, "");
  a.env = {"MIRUDAN_COM1=" + device};
  pid_t pid = spawn(a);
  for (int i = 0; i < 300 && fileSize(first.file("zu.DXF")) < 1514; ++i) std::this_thread::sleep_for(10ms);
  Launch b = replayRun(second, "");
  b.env = {"MIRUDAN_COM1=" + device};
  Outcome o = runOnce(b);
  kill(pid, SIGTERM);
  Outcome oa = finish(pid, a, 5s);
  close(master);
  EXPECT_EQ(o.code, 1);
  std::vector<std::string> err = lines(o.err);
  ASSERT_GE(err.size(), 2u) << o.err;
  EXPECT_EQ(err[0], "デバイスが使用できません(ERR=68)");
  EXPECT_EQ(err[1], device + ": in use by pid " + std::to_string(pid) + " (mirudan)");
  EXPECT_FALSE(fileExists(second.file("zu.DXF")));
  EXPECT_EQ(oa.code, 128 + SIGTERM);
}

// ---------------------------------------------------------------------------
// Ctrl-\ (SIGQUIT) ends the run as the other stop signals do.

TEST(WaysOut, QuitSignalEndsTheRunWithTheTrailer) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("tablet.fifo").c_str(), 0644), 0);
  const int writer = open(dir.file("tablet.fifo").c_str(), O_RDWR);  // never ends
  Launch l = replayRun(dir, "");
  l.env = {"MIRUDAN_COM1=replay:" + dir.file("tablet.fifo")};
  pid_t pid = spawn(l);
  const std::string records = "T,0,0,4\r\nT,100,100,1\r\n";
  ASSERT_EQ(write(writer, records.data(), records.size()), static_cast<ssize_t>(records.size()));
  for (int i = 0; i < 300 && fileSize(dir.file("zu.DXF")) <= 1514; ++i) std::this_thread::sleep_for(10ms);
  kill(pid, SIGQUIT);
  Outcome o = finish(pid, l, 5s);
  close(writer);
  EXPECT_EQ(o.code, 128 + SIGQUIT);
  EXPECT_EQ(o.signal, 0);
  testsupport::DxfParts dxf = testsupport::checkDxf(readFile(dir.file("zu.DXF")));
  EXPECT_TRUE(dxf.trailer);
  EXPECT_EQ(dxf.records.size(), 1u);
}

// ---------------------------------------------------------------------------
// Keys typed during the digitizing phase are not kept: memory stays flat
// however much comes, and F10 still ends the run.

long residentKb(pid_t pid, const char* field) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

TEST(WaysOut, KeysTypedWhileDigitizingKeepMemoryFlat) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("tablet.fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir.file("keys").c_str(), 0644), 0);
  const int tablet = open(dir.file("tablet.fifo").c_str(), O_RDWR);
  const int keys = open(dir.file("keys").c_str(), O_RDWR);
  Launch l = replayRun(dir, "");
  l.env = {"MIRUDAN_COM1=replay:" + dir.file("tablet.fifo")};
  l.inputPath = dir.file("keys");
  pid_t pid = spawn(l);
  const std::string answers = "zu\n50\n5\n";
  ASSERT_EQ(write(keys, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  for (int i = 0; i < 300 && fileSize(dir.file("zu.DXF")) < 1514; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  const long before = residentKb(pid, "VmRSS:");
  // 64 MB of characters, RETURNs and BACKSPACEs.
  std::string chunk(1 << 16, 'a');
  for (std::size_t i = 0; i < chunk.size(); i += 64) chunk[i] = (i / 64) % 2 ? '\r' : '\x7f';
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (int i = 0; i < 1024 && std::chrono::steady_clock::now() < end; ++i) {
    std::size_t done = 0;
    while (done < chunk.size()) {
      ssize_t n = write(keys, chunk.data() + done, chunk.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  std::this_thread::sleep_for(200ms);
  const long after = residentKb(pid, "VmHWM:");
  // F10, then the record that ends the wait.
  const std::string f10 = "\x1b[21~";
  ASSERT_EQ(write(keys, f10.data(), f10.size()), static_cast<ssize_t>(f10.size()));
  std::this_thread::sleep_for(100ms);
  const std::string record = "T,1,1,1\r\n";
  ASSERT_EQ(write(tablet, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  Outcome o = finish(pid, l, 10s);
  close(tablet);
  close(keys);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(testsupport::checkDxf(readFile(dir.file("zu.DXF"))).trailer);
  EXPECT_GT(before, 0);
  EXPECT_LT(after - before, 16 * 1024) << "resident " << before << " kB before the keys, at most " << after
                                       << " kB after";
}

// ---------------------------------------------------------------------------
// A kill right after BACKSPACE: the element taken back is gone from both
// files and every record left is whole; SIGTERM still ends the run with the
// trailer behind what remains.

TEST(WaysOut, KillRightAfterTakingBack) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("tablet.fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("keys.fifo").c_str(), 0644), 0);
    const int tablet = open(dir.file("tablet.fifo").c_str(), O_RDWR);  // never ends
    const int keys = open(dir.file("keys.fifo").c_str(), O_RDWR);
    Launch l = replayRun(dir, "");
    l.args = {"txt"};
    l.env = {"MIRUDAN_COM1=replay:" + dir.file("tablet.fifo")};
    l.inputPath = dir.file("keys.fifo");
    const std::string answers = "zu\n50\n5\n";
    ASSERT_EQ(write(keys, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    pid_t pid = spawn(l);
    // An open chain of two points (1 LINE record), then a closed one of
    // three (3 LINE records; text records for two of them).
    const std::string records = "T,100,100,1\r\nT,200,100,2\r\nT,300,300,1\r\nT,400,300,1\r\nT,400,400,3\r\n";
    ASSERT_EQ(write(tablet, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    auto linesOnDisk = [&] { return testsupport::checkDxf(readFile(dir.file("zu.DXF"))).records.size(); };
    for (int i = 0; i < 300 && linesOnDisk() < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(linesOnDisk(), 4u);
    ASSERT_EQ(write(keys, "\x7f", 1), 1);
    for (int i = 0; i < 300 && linesOnDisk() > 1; ++i) std::this_thread::sleep_for(10ms);
    kill(pid, sig);
    Outcome o = finish(pid, l, 5s);
    close(tablet);
    close(keys);
    EXPECT_FALSE(o.timedOut);
    const testsupport::DxfParts dxf = testsupport::checkDxf(readFile(dir.file("zu.DXF")));
    EXPECT_EQ(dxf.problem, "");
    EXPECT_EQ(dxf.records.size(), 1u);
    EXPECT_EQ(dxf.trailer, sig == SIGTERM);
    const testsupport::TextParts text = testsupport::checkText(readFile(dir.file("zu.TXT")));
    EXPECT_EQ(text.problem, "");
    EXPECT_EQ(text.records.size(), 1u);
  }
}

// ---------------------------------------------------------------------------
// A disk that fills on a file system that cannot set room aside (as ext2):
// the DXF file still ends with its trailer, cut back as far as the trailer
// needs, and the failure's second line says so.

TEST(WaysOut, FullDiskWithoutRoomSetAsideStillGetsTheTrailer) {
  // Points whose records differ in length, so that the disk fills at every
  // kind of place within a block.
  std::string records = "T,0,0,4\r\n";
  unsigned seed = 7;
  for (int i = 0; i < 1500; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned digits = 1 + (seed >> 16) % 6;
    unsigned mod = 1;
    for (unsigned d = 0; d < digits; ++d) mod *= 10;
    records += "T," + std::to_string((seed >> 4) % mod) +
               "," + std::to_string(i) + ",1\r\n";
  }
  int cut = 0, runs = 0;
  for (bool text : {false, true}) {
    // The fault-free run's records.
    TempDir clean;
    Launch c = replayRun(clean, records);
    if (text) c.args = {"txt"};
    ASSERT_EQ(runOnce(c).code, 0);
    const testsupport::DxfParts full = testsupport::checkDxf(readFile(clean.file("zu.DXF")));
    for (int blocks = 2; blocks <= 21; ++blocks) {
      SCOPED_TRACE(::testing::Message() << blocks << " blocks, text file " << text);
      TempDir dir;
      Launch l = replayRun(dir, records);
      if (text) l.args = {"txt"};
      l.env.push_back("LD_PRELOAD=" + std::string(MIRUDAN_FAULT_SHIM));
      l.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
      l.env.push_back("MIRUDAN_FAULT_DISK_BYTES=" + std::to_string(blocks * 4096));
      l.env.push_back("MIRUDAN_FAULT_READ_LINES=1");
      Outcome o = runOnce(l);
      ++runs;
      EXPECT_EQ(o.code, 1);
      std::vector<std::string> err = lines(o.err);
      ASSERT_GE(err.size(), 2u) << o.err << " full run: " << full.records.size() << " records";
      EXPECT_EQ(err[0], "ディスクに書き込むスペースがありません(ERR=61)");
      testsupport::DxfParts dxf = testsupport::checkDxf(readFile(dir.file("zu.DXF")));
      EXPECT_EQ(dxf.problem, "");
      EXPECT_TRUE(dxf.trailer) << err[1];
      EXPECT_TRUE(testsupport::isPrefix(dxf.records, full.records));
      EXPECT_GT(dxf.records.size(), 0u);
      if (err[1].find("so that the trailer fits") != std::string::npos) ++cut;
    }
  }
  std::printf("[ways out] full disk without room set aside: the trailer needed a cut in %d of %d runs\n", cut,
              runs);
  // The case the cut is for came up.
  EXPECT_GT(cut, 0);
}

}  // namespace
}  // namespace mirudan
