// The fault matrix: the real binary stepped through a whole session (two
// line chains, points, a curve, one more chain, with the text file) while
// something goes wrong at every point in turn: a failing write to either
// output file (the LD_PRELOAD shim fault_shim.c), the tablet hanging up,
// the modem lines dropping, a stop signal or SIGKILL, a disk that is really
// full. After each run the files are taken apart: whole records only, every
// record written before the failure still there (a prefix of the fault-free
// run's records), and the DXF trailer wherever it could be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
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
using testsupport::checkDxf;
using testsupport::checkText;
using testsupport::DxfParts;
using testsupport::isPrefix;
using testsupport::TextParts;

const char* const kDiskFull = "ディスクに書き込むスペースがありません(ERR=61)";
const char* const kDeviceFault = "I/O デバイス に異常があります(ERR=57)";
const char* const kNoResponse = "デバイスから応答がありません(ERR=24)";

// The session: the tablet's record lines in the order they are sent.
const std::vector<std::string> kSession = {
    // line mode: an open chain of three segments, then a closed one
    "T,1000,1000,1", "T,2000,1000,1", "T,2000,2000,1", "T,3000,2000,2",
    "T,500,500,1", "T,800,500,1", "T,800,800,3",
    // point mode: two points
    "T,0,0,4", "T,1500,1500,1", "T,1600,1600,1",
    // curve mode: trigger, first stream record, three kept, end
    "T,0,0,4", "T,0,0,1", "T,1000,1000,1", "T,1100,1000,1", "T,1200,1100,1", "T,1300,1300,1",
    "T,1300,1300,0",
    // line mode again: one segment
    "T,0,0,4", "T,100,100,1", "T,400,100,1", "T,400,400,2"};

std::string replayBytes(std::size_t count, const std::vector<std::string>& records = kSession) {
  std::string out;
  for (std::size_t i = 0; i < count && i < records.size(); ++i) out += records[i] + "\r\n";
  return out;
}

// A pty tablet script: the first `count` records, `pauseMs` apart, once line
// mode has sent "PO"; then a hang-up when asked.
std::string tabletScript(std::size_t count, int pauseMs, bool hangUp) {
  std::string s = "wait-command PO\n";
  for (std::size_t i = 0; i < count && i < kSession.size(); ++i) {
    s += "pause " + std::to_string(pauseMs) + "\nraw \"" + kSession[i] + "\\r\\n\"\n";
  }
  // A pseudo-terminal's hang-up throws away what the other side has not
  // read yet, as a serial driver does on a hang-up; the tablet hangs up once
  // the records it sent have been read, so the matrix checks what the
  // system does with them, not how fast a loaded machine reads.
  if (hangUp) s += "settle\nhangup\n";
  return s;
}

// What the matrix checked, printed at the end of each group.
struct Tally {
  const char* name;
  int cases = 0;
  int files = 0;
  int lost = 0;
  explicit Tally(const char* n) : name(n) {}
  ~Tally() {
    std::printf("[fault matrix] %s: cases run %d, files checked %d, records lost %d\n", name, cases, files,
                lost);
    std::fflush(stdout);
  }
};

// One run of the real binary in `dir`, with the answers on standard input.
struct Launch {
  std::string dir;  // the current directory: the output files go here
  std::string io;   // standard input and error (the run's directory when empty)
  std::string com1;
  std::vector<std::string> args = {"txt"};
  std::vector<std::string> env;  // "NAME=VALUE", on top of the test's own
  bool shim = false;
  std::string answers = "zu\n50\n5\n";
};

struct Outcome {
  int code = -1;    // exit status, or -1
  int signal = 0;   // the signal that killed it, or 0
  bool timedOut = false;
  std::string line1, line2;  // standard error
  std::string dxf, txt;
};

pid_t spawn(const Launch& l) {
  const std::string io = l.io.empty() ? l.dir : l.io;
  {
    std::ofstream(io + "/answers", std::ios::binary) << l.answers;
  }
  // The shim is preloaded ahead of the sanitizer's runtime in a sanitized
  // build: the runtime is told not to mind.
  const char* asan = getenv("ASAN_OPTIONS");
  std::vector<std::string> extra = {
      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0",
      "MIRUDAN_DISPLAY=none", "MIRUDAN_COM1=" + l.com1};
  if (l.shim) extra.push_back(std::string("LD_PRELOAD=") + MIRUDAN_FAULT_SHIM);
  extra.insert(extra.end(), l.env.begin(), l.env.end());
  testsupport::ChildStart start;
  start.argv = {MIRUDAN_BINARY};
  start.argv.insert(start.argv.end(), l.args.begin(), l.args.end());
  start.env = testsupport::childEnvironment(extra);
  start.dir = l.dir;
  start.in = io + "/answers";
  start.out = "/dev/null";
  start.err = io + "/stderr";
  return testsupport::startChild(start);
}

Outcome finish(pid_t pid, const Launch& l, std::chrono::milliseconds limit = 15s) {
  Outcome o;
  const testsupport::ChildEnd end = testsupport::waitChild(pid, limit);
  o.code = end.code;
  o.signal = end.signal;
  o.timedOut = end.timedOut;
  std::istringstream err(readFile((l.io.empty() ? l.dir : l.io) + "/stderr"));
  std::getline(err, o.line1);
  std::getline(err, o.line2);
  o.dxf = readFile(l.dir + "/zu.DXF");
  o.txt = readFile(l.dir + "/zu.TXT");
  return o;
}

Launch launch(const std::string& dir, const std::string& com1) {
  Launch l;
  l.dir = dir;
  l.com1 = com1;
  return l;
}

Outcome runOnce(const Launch& l) { return finish(spawn(l), l); }

// The shim's log: one entry per write to an output file.
struct Write {
  long index;
  std::string file;
  long bytes;
  long result;
};

struct ShimLog {
  std::vector<Write> writes;
  long long modemOffMs = -1;
};

ShimLog readLog(const std::string& path) {
  ShimLog log;
  std::istringstream in(readFile(path));
  std::string word;
  while (in >> word) {
    if (word == "write") {
      Write w;
      in >> w.index >> w.file >> w.bytes >> w.result;
      log.writes.push_back(w);
    } else if (word == "fail") {
      long index;
      int error;
      in >> index >> error;
    } else if (word == "modem-off") {
      in >> log.modemOffMs;
    }
  }
  return log;
}

// The fault-free run's files, taken apart.
struct Reference {
  DxfParts dxf;
  TextParts txt;
};

Reference referenceFor(std::size_t records, std::vector<Write>* writes = nullptr) {
  TempDir dir;
  std::ofstream(dir.file("session.rep"), std::ios::binary) << replayBytes(records);
  Launch l = launch(dir.path(), "replay:" + dir.file("session.rep"));
  l.shim = writes != nullptr;
  if (writes) l.env.push_back("MIRUDAN_FAULT_LOG=" + dir.file("shim.log"));
  Outcome o = runOnce(l);
  EXPECT_EQ(o.code, 0) << o.line1;
  Reference r{checkDxf(o.dxf), checkText(o.txt)};
  EXPECT_TRUE(r.dxf.problem.empty() && r.dxf.trailer) << r.dxf.problem;
  EXPECT_TRUE(r.txt.problem.empty()) << r.txt.problem;
  if (writes) *writes = readLog(dir.file("shim.log")).writes;
  return r;
}

// The checks every failed run shares: whole records in both files, each a
// prefix of the fault-free run's, and at least `keptDxf` / `keptTxt` of them
// (the records known to have been written before the failure). Returns the
// records lost.
int checkFiles(const Outcome& o, const Reference& full, std::size_t keptDxf, std::size_t keptTxt,
               Tally& tally, const std::string& what) {
  DxfParts dxf = checkDxf(o.dxf);
  TextParts txt = checkText(o.txt);
  tally.files += 2;
  EXPECT_EQ(dxf.problem, "") << what;
  EXPECT_EQ(txt.problem, "") << what;
  if (!dxf.empty) {
    EXPECT_EQ(dxf.header, full.dxf.header) << what;
  }
  EXPECT_TRUE(isPrefix(dxf.records, full.dxf.records)) << what;
  EXPECT_TRUE(isPrefix(txt.records, full.txt.records)) << what;
  int lost = 0;
  if (dxf.records.size() < keptDxf) lost += static_cast<int>(keptDxf - dxf.records.size());
  if (txt.records.size() < keptTxt) lost += static_cast<int>(keptTxt - txt.records.size());
  EXPECT_EQ(lost, 0) << what;
  tally.lost += lost;
  return lost;
}

// ---------------------------------------------------------------------------
// The checker itself: a fault-free file cut at every byte is whole exactly at
// the record ends, and a cut record with the trailer behind it is refused.

TEST(FaultMatrix, CheckerRefusesEveryCutInsideARecord) {
  Reference full = referenceFor(kSession.size());
  std::string dxf = full.dxf.header;
  std::vector<std::size_t> ends = {0, dxf.size()};
  for (const std::string& r : full.dxf.records) ends.push_back((dxf += r).size());
  const std::string trailer = " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n";
  for (std::size_t cut = 0; cut <= dxf.size(); ++cut) {
    const bool whole = std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(checkDxf(dxf.substr(0, cut)).problem.empty(), whole) << "cut at " << cut;
    if (cut > full.dxf.header.size()) {
      DxfParts mended = checkDxf(dxf.substr(0, cut) + trailer);
      EXPECT_EQ(mended.problem.empty(), whole) << "trailer after a cut at " << cut;
    }
  }
  std::string txt;
  std::vector<std::size_t> txtEnds = {0};
  for (const std::string& r : full.txt.records) txtEnds.push_back((txt += r).size());
  for (std::size_t cut = 0; cut <= txt.size(); ++cut) {
    const bool whole = std::find(txtEnds.begin(), txtEnds.end(), cut) != txtEnds.end();
    EXPECT_EQ(checkText(txt.substr(0, cut)).problem.empty(), whole) << "text cut at " << cut;
  }
}

// ---------------------------------------------------------------------------
// The N-th write fails, for every N of the session.

struct WriteFault {
  const char* errnoName;
  int error;
  const char* message;
  const char* mode;  // "once" or "after"
  int partial;       // bytes of the short write before the failing one, -1: none
};

// How many of the records stand whole in their first `bytes` bytes. A write
// may carry more than one record (a kept curve segment's LINE and POINT).
std::size_t wholeRecords(const std::vector<std::string>& records, long bytes) {
  std::size_t n = 0;
  long at = 0;
  for (const std::string& r : records) {
    at += static_cast<long>(r.size());
    if (at > bytes) break;
    ++n;
  }
  return n;
}

long totalSize(const std::vector<std::string>& records) {
  long n = 0;
  for (const std::string& r : records) n += static_cast<long>(r.size());
  return n;
}

// The places where both files may end together: after each element, as
// pairs of (DXF records, text records). An element is a DXF record with the
// text record of the same coordinates before it, or a DXF record without one
// (a closing segment, a curve's end marker, a kept segment's POINT).
std::vector<std::pair<std::size_t, std::size_t>> elementEnds(const Reference& full) {
  auto values = [](const std::string& rec) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < rec.size();) {
      std::size_t end = rec.find("\r\n", at);
      lines.push_back(rec.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  };
  std::vector<std::pair<std::size_t, std::size_t>> ends = {{0, 0}};
  std::size_t t = 0;
  for (std::size_t d = 0; d < full.dxf.records.size(); ++d) {
    std::vector<std::string> l = values(full.dxf.records[d]);
    std::string asText = l[1] == "LINE" ? l[9] + l[11] + "\r\n" + l[13] + l[15] + "\r\n"
                                        : l[7] + l[9] + "\r\n" + l[7] + l[9] + "\r\n";
    if (t < full.txt.records.size() && full.txt.records[t] == asText) ++t;
    ends.push_back({d + 1, t});
  }
  EXPECT_EQ(t, full.txt.records.size()) << "every text record belongs to a DXF record";
  return ends;
}

// The last element end that both files hold whole in their first bytes.
std::pair<std::size_t, std::size_t> wholeElements(const std::vector<std::pair<std::size_t, std::size_t>>& ends,
                                                  std::size_t dxfRecords, std::size_t txtRecords) {
  std::pair<std::size_t, std::size_t> best{0, 0};
  for (const auto& e : ends) {
    if (e.first <= dxfRecords && e.second <= txtRecords) best = e;
  }
  return best;
}

// How the replay file reaches the program: in one read (the whole session's
// records written with one write per file), or one line per read, as from a
// tablet at the line rate (a write per file after every record that finished
// an element).
struct Feed {
  const char* name;
  bool lineByLine;
};

TEST(FaultMatrix, EveryWriteFailsInTurn) {
  Tally tally("failing writes");
  const WriteFault kinds[] = {
      {"ENOSPC", ENOSPC, kDiskFull, "once", -1},  {"EIO", EIO, kDeviceFault, "once", -1},
      {"ENOSPC", ENOSPC, kDiskFull, "once", 7},   {"EIO", EIO, kDeviceFault, "once", 7},
      {"ENOSPC", ENOSPC, kDiskFull, "after", -1}, {"EIO", EIO, kDeviceFault, "after", 7},
  };
  TempDir dir;
  std::ofstream(dir.file("session.rep"), std::ios::binary) << replayBytes(kSession.size());
  for (const Feed feed : {Feed{"one read", false}, Feed{"a line a read", true}}) {
    // The fault-free run's writes: the header, then batches of whole
    // records, then the trailer with a write of its own.
    std::vector<Write> writes;
    Reference full;
    {
      Launch l = launch(dir.path(), "replay:" + dir.file("session.rep"));
      l.shim = true;
      l.env = {"MIRUDAN_FAULT_LOG=" + dir.file("clean.log")};
      if (feed.lineByLine) l.env.push_back("MIRUDAN_FAULT_READ_LINES=1");
      unlink(dir.file("clean.log").c_str());
      Outcome o = runOnce(l);
      ASSERT_EQ(o.code, 0) << o.line1;
      full = {checkDxf(o.dxf), checkText(o.txt)};
      ASSERT_TRUE(full.dxf.trailer);
      writes = readLog(dir.file("clean.log")).writes;
    }
    const auto ends = elementEnds(full);
    long dxfBytes = 0, txtBytes = 0;
    for (const Write& w : writes) (w.file == "zu.TXT" ? txtBytes : dxfBytes) += w.bytes;
    ASSERT_EQ(writes.front().bytes, static_cast<long>(full.dxf.header.size()));
    ASSERT_EQ(writes.back().bytes, 23);
    ASSERT_EQ(dxfBytes, static_cast<long>(full.dxf.header.size()) + totalSize(full.dxf.records) + 23);
    ASSERT_EQ(txtBytes, totalSize(full.txt.records));
    std::printf("[fault matrix] %s: %zu writes for %zu DXF and %zu text records\n", feed.name, writes.size(),
                full.dxf.records.size(), full.txt.records.size());
    if (feed.lineByLine) {
      EXPECT_GT(writes.size(), 10u);
    }

    for (const WriteFault& k : kinds) {
      for (std::size_t n = 1; n <= writes.size(); ++n) {
        const std::string what = std::string(feed.name) + ", " + k.errnoName + " " + k.mode + " partial " +
                                 std::to_string(k.partial) + " at write " + std::to_string(n) + " (" +
                                 writes[n - 1].file + ")";
        unlink(dir.file("zu.DXF").c_str());
        unlink(dir.file("zu.TXT").c_str());
        Launch l = launch(dir.path(), "replay:" + dir.file("session.rep"));
        l.shim = true;
        l.env = {"MIRUDAN_FAULT_WRITE_N=" + std::to_string(n), std::string("MIRUDAN_FAULT_ERRNO=") + k.errnoName,
                 std::string("MIRUDAN_FAULT_MODE=") + k.mode};
        if (feed.lineByLine) l.env.push_back("MIRUDAN_FAULT_READ_LINES=1");
        if (k.partial >= 0) l.env.push_back("MIRUDAN_FAULT_PARTIAL=" + std::to_string(k.partial));
        Outcome o = runOnce(l);
        ++tally.cases;

        EXPECT_EQ(o.code, 1) << what;
        EXPECT_EQ(o.line1, k.message) << what;
        EXPECT_EQ(o.line2, writes[n - 1].file + ": " + std::strerror(k.error)) << what;

        // The elements whole in both files before the failing write (the
        // first write is the header, the last the trailer).
        long bytesDxf = 0, bytesTxt = 0;
        for (std::size_t i = 2; i < n && i < writes.size(); ++i) {
          (writes[i - 1].file == "zu.TXT" ? bytesTxt : bytesDxf) += writes[i - 1].bytes;
        }
        const auto kept = wholeElements(ends, wholeRecords(full.dxf.records, bytesDxf),
                                        wholeRecords(full.txt.records, bytesTxt));
        checkFiles(o, full, kept.first, kept.second, tally, what);

        DxfParts dxf = checkDxf(o.dxf);
        TextParts txt = checkText(o.txt);
        // The two files describe the same elements.
        const std::pair<std::size_t, std::size_t> now{dxf.records.size(), txt.records.size()};
        EXPECT_NE(std::find(ends.begin(), ends.end(), now), ends.end())
            << what << ": " << now.first << " DXF and " << now.second << " text records";
        const bool once = std::string(k.mode) == "once";
        if (!once) {
          // The disk takes nothing more: exactly what was whole on it.
          EXPECT_EQ(now, kept) << what;
        }
        // A failed header on a disk that stays full leaves the file empty;
        // otherwise the trailer follows wherever the disk still takes it.
        EXPECT_EQ(dxf.empty, !once && n == 1) << what;
        EXPECT_EQ(dxf.trailer, once) << what;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The tablet hangs up after each record in turn.

TEST(FaultMatrix, TabletHangsUpAtEveryRecord) {
  Tally tally("tablet hang-ups");
  Reference full = referenceFor(kSession.size());
  for (std::size_t k = 0; k <= kSession.size(); ++k) {
    const std::string what = "hang-up after record " + std::to_string(k);
    // What the first k records give when the run ends right after them.
    Reference upTo = referenceFor(k);
    TempDir dir;
    testsupport::TestTablet tablet(tabletScript(k, 2, true));
    tablet.start();
    Launch l = launch(dir.path(), tablet.devicePath());
    Outcome o = runOnce(l);
    ++tally.cases;
    EXPECT_FALSE(o.timedOut) << what;
    EXPECT_EQ(o.code, 1) << what;
    EXPECT_EQ(o.line1, kDeviceFault) << what;
    EXPECT_EQ(o.line2.rfind(tablet.devicePath() + ": ", 0), 0u) << what << ": " << o.line2;
    checkFiles(o, full, upTo.dxf.records.size(), upTo.txt.records.size(), tally, what);
    DxfParts dxf = checkDxf(o.dxf);
    EXPECT_EQ(dxf.records, upTo.dxf.records) << what;
    EXPECT_EQ(checkText(o.txt).records, upTo.txt.records) << what;
    EXPECT_TRUE(dxf.trailer) << what;
  }
}

// ---------------------------------------------------------------------------
// Clear-to-send and data-set-ready drop in the middle of the curve.

TEST(FaultMatrix, ModemLinesDropInTheMiddleOfACurve) {
  Tally tally("modem lines");
  Reference full = referenceFor(kSession.size());
  // Off once the tablet has sent the curve's second kept record.
  const std::size_t k = 15;
  Reference upTo = referenceFor(k);
  TempDir dir;
  testsupport::TestTablet tablet(tabletScript(kSession.size(), 20, false));
  tablet.start();
  Launch l = launch(dir.path(), tablet.devicePath());
  l.shim = true;
  l.env = {"MIRUDAN_MODEM_LINES=watch", "MIRUDAN_FAULT_LOG=" + dir.file("shim.log"),
           "MIRUDAN_FAULT_MODEM_OFF_AFTER=" + std::to_string(replayBytes(k).size())};
  pid_t pid = spawn(l);
  Outcome o = finish(pid, l);
  const long long exitMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  ++tally.cases;
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.line1, kNoResponse);
  EXPECT_EQ(o.line2.rfind(tablet.devicePath() + ": ", 0), 0u) << o.line2;
  ShimLog log = readLog(dir.file("shim.log"));
  ASSERT_GE(log.modemOffMs, 0);
  const long long waited = exitMs - log.modemOffMs;
  std::printf("[fault matrix] modem lines off to exit: %lld ms\n", waited);
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 1600);
  // Every record read before the lines went off has been taken.
  checkFiles(o, full, upTo.dxf.records.size(), upTo.txt.records.size(), tally, "modem lines");
  EXPECT_TRUE(checkDxf(o.dxf).trailer);
}

// ---------------------------------------------------------------------------
// Stop signals and SIGKILL at random moments of a paced session.

// Starts a paced session on a pty tablet, waits until the DXF file exists,
// waits a random moment, reads what is on disk, sends `signal`.
struct SignalRun {
  Outcome o;
  DxfParts before;
  TextParts beforeTxt;
};

SignalRun signalAtRandom(int signal, std::mt19937& random) {
  TempDir dir;
  testsupport::TestTablet tablet(tabletScript(kSession.size(), 8, false));
  tablet.start();
  Launch l = launch(dir.path(), tablet.devicePath());
  pid_t pid = spawn(l);
  const std::string dxfPath = dir.file("zu.DXF");
  for (int i = 0; i < 5000 && !testsupport::fileExists(dxfPath); ++i) std::this_thread::sleep_for(1ms);
  std::uniform_int_distribution<int> moment(0, static_cast<int>(kSession.size()) * 8 + 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
  SignalRun r;
  r.before = checkDxf(readFile(dxfPath));
  r.beforeTxt = checkText(readFile(dir.file("zu.TXT")));
  kill(pid, signal);
  r.o = finish(pid, l);
  return r;
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheRunWithTheTrailer) {
  const int signal = GetParam();
  std::string name = std::string("signal ") + strsignal(signal);
  Tally tally(name.c_str());
  Reference full = referenceFor(kSession.size());
  std::mt19937 random(20240 + signal);
  std::string reached;
  for (int run = 0; run < 20; ++run) {
    const std::string what = name + " run " + std::to_string(run);
    SignalRun r = signalAtRandom(signal, random);
    ++tally.cases;
    EXPECT_EQ(r.o.code, 128 + signal) << what;
    // Only the summary of the files on standard error.
    EXPECT_EQ(r.o.line1.rfind("mirudan: ", 0), 0u) << what << ": " << r.o.line1;
    // What was on disk before the signal is still there.
    checkFiles(r.o, full, r.before.records.size(), r.beforeTxt.records.size(), tally, what);
    DxfParts dxf = checkDxf(r.o.dxf);
    EXPECT_TRUE(isPrefix(r.before.records, dxf.records)) << what;
    EXPECT_TRUE(dxf.trailer) << what;
    reached += " " + std::to_string(dxf.records.size());
  }
  std::printf("[fault matrix] %s: DXF records at the end of each run (of %zu):%s\n", name.c_str(),
              full.dxf.records.size(), reached.c_str());
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, StopSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

TEST(FaultMatrix, KilledAtRandomMomentsLeavesWholeRecords) {
  Tally tally("SIGKILL");
  Reference full = referenceFor(kSession.size());
  std::mt19937 random(20249);
  std::string reached;
  for (int run = 0; run < 20; ++run) {
    const std::string what = "SIGKILL run " + std::to_string(run);
    SignalRun r = signalAtRandom(SIGKILL, random);
    ++tally.cases;
    EXPECT_EQ(r.o.signal, SIGKILL) << what;
    checkFiles(r.o, full, r.before.records.size(), r.beforeTxt.records.size(), tally, what);
    DxfParts dxf = checkDxf(r.o.dxf);
    EXPECT_TRUE(isPrefix(r.before.records, dxf.records)) << what;
    reached += " " + std::to_string(dxf.records.size()) + (dxf.trailer ? "+trailer" : "");
  }
  std::printf("[fault matrix] SIGKILL: DXF records at the end of each run (of %zu):%s\n",
              full.dxf.records.size(), reached.c_str());
}

// ---------------------------------------------------------------------------
// The output directory really full: a small tmpfs, filled up to a few pages.

class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    mkdir(path.c_str(), 0755);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1024k") == 0;
    if (!mounted_) reason_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string reason_;
};

// Bytes of the complete DXF file.
long checkDxfSize(const Reference& full) {
  return static_cast<long>(full.dxf.header.size()) + totalSize(full.dxf.records) + 23;
}

// The small disk's pages (of 4096 bytes).
constexpr int kDiskPages = 256;

TEST(FaultMatrix, FullDiskEndsWithWholeRecordsAndTheTrailer) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  Tally tally("full disk");
  int trailers = 0;
  // A longer session, so that the files outgrow the room left: a chain and
  // many points.
  std::vector<std::string> records = {"T,100,100,1", "T,200,100,1", "T,200,200,1", "T,300,300,2", "T,0,0,4"};
  for (int i = 0; i < 300; ++i) records.push_back("T," + std::to_string(1000 + i) + ",2000,1");
  TempDir work;
  std::ofstream(work.file("long.rep"), std::ios::binary) << replayBytes(records.size(), records);
  // The fault-free run, on a disk with room.
  Reference full;
  // The drawing's settings file beside it takes room on the disk too.
  std::size_t settingsBytes = 0;
  {
    TempDir dir;
    Outcome o = runOnce(launch(dir.path(), "replay:" + work.file("long.rep")));
    ASSERT_EQ(o.code, 0);
    full = {checkDxf(o.dxf), checkText(o.txt)};
    ASSERT_TRUE(full.dxf.trailer);
    settingsBytes = static_cast<std::size_t>(std::filesystem::file_size(dir.file("zu.mirudan")));
  }
  const auto ends = elementEnds(full);
  // Pages the whole session needs with both files: given one page more, the
  // run must end normally (room kept on the disk is only what is needed).
  const int needed = static_cast<int>((checkDxfSize(full) + 4095) / 4096 + (totalSize(full.txt.records) + 4095) / 4096 +
                                      (settingsBytes + 4095) / 4096);
  // Pages left for the files; the rest of the disk is taken by a filler.
  for (int freePages : {1, 2, 3, 4, needed + 1}) {
    for (bool text : {false, true}) {
      const bool fits = freePages > needed;
      const std::string what = std::to_string(freePages) + " pages free, text file " + (text ? "on" : "off");
      const std::string at = work.file("disk" + std::to_string(tally.cases));
      SmallDisk disk(at);
      if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here: " << disk.reason();
      {
        std::ofstream filler(at + "/filler", std::ios::binary);
        filler << std::string(static_cast<std::size_t>(kDiskPages - freePages) * 4096, 'x');
      }
      Launch l = launch(at, "replay:" + work.file("long.rep"));
      l.io = work.path();  // the message must not need room on the full disk
      if (!text) l.args.clear();
      l.shim = true;  // only to log what each write did
      l.env = {"MIRUDAN_FAULT_LOG=" + work.file("shim.log")};
      unlink(work.file("shim.log").c_str());
      Outcome o = runOnce(l);
      ++tally.cases;
      Reference expected = full;
      if (!text) expected.txt = {};
      if (fits) {
        EXPECT_EQ(o.code, 0) << what << ": " << o.line1 << " " << o.line2;
        EXPECT_EQ(checkDxf(o.dxf).records, expected.dxf.records) << what;
        EXPECT_EQ(checkText(o.txt).records, expected.txt.records) << what;
        EXPECT_TRUE(checkDxf(o.dxf).trailer) << what;
        continue;
      }
      EXPECT_EQ(o.code, 1) << what;
      EXPECT_EQ(o.line1, kDiskFull) << what;
      // Records whose write went through whole before the first one that
      // did not.
      long bytesDxf = 0, bytesTxt = 0;
      bool header = false;
      for (const Write& w : readLog(work.file("shim.log")).writes) {
        if (w.result != w.bytes) break;
        if (w.file == "zu.DXF" && w.bytes == 23) break;  // the trailer, after the failure
        if (w.file == "zu.DXF" && !header) {
          header = true;
        } else {
          (w.file == "zu.TXT" ? bytesTxt : bytesDxf) += w.bytes;
        }
      }
      const std::size_t wholeDxf = wholeRecords(full.dxf.records, bytesDxf);
      const auto kept = text ? wholeElements(ends, wholeDxf, wholeRecords(full.txt.records, bytesTxt))
                             : std::pair<std::size_t, std::size_t>{wholeDxf, 0};
      checkFiles(o, expected, kept.first, kept.second, tally, what);
      DxfParts dxf = checkDxf(o.dxf);
      TextParts txt = checkText(o.txt);
      EXPECT_GE(dxf.records.size(), kept.first) << what;
      if (text) {
        // The two files describe the same elements.
        const std::pair<std::size_t, std::size_t> now{dxf.records.size(), txt.records.size()};
        EXPECT_NE(std::find(ends.begin(), ends.end(), now), ends.end()) << what;
      }
      // The trailer's room is kept on the disk from the start: a full disk
      // never leaves the file without it.
      trailers += dxf.trailer;
      if (!dxf.empty) {
        EXPECT_TRUE(dxf.trailer) << what;
      }
      if (dxf.empty) {
        EXPECT_FALSE(header) << what;
      }
    }
  }
  std::printf("[fault matrix] full disk: the trailer fitted in %d of %d runs\n", trailers, tally.cases);
}

}  // namespace
}  // namespace mirudan
