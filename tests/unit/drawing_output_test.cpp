#include "output/drawing_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "support/memory_files.h"
#include "support/temp_dir.h"

namespace mirudan::output {
namespace {

constexpr const char* kTrailer = " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n";

TEST(DrawingOutput, TextFileFirstAndOnlyWithTheFlag) {
  testsupport::MemoryFileSystem fs;
  DrawingOutput out(fs);
  out.open("A", true, 100.0f);
  EXPECT_EQ(fs.created(), (std::vector<std::string>{"A.TXT", "A.DXF"}));
  ASSERT_NE(out.text(), nullptr);
  EXPECT_EQ(fs.contents("A.TXT"), "");
  out.finish();
  EXPECT_EQ(fs.contents("A.DXF").size(), 1537u);
  EXPECT_EQ(fs.contents("A.TXT"), "");
  EXPECT_EQ(fs.file("A.DXF")->closes, 1);
  EXPECT_EQ(fs.file("A.TXT")->closes, 1);

  testsupport::MemoryFileSystem fs2;
  DrawingOutput without(fs2);
  without.open("B", false, 100.0f);
  EXPECT_EQ(fs2.created(), (std::vector<std::string>{"B.DXF"}));
  EXPECT_EQ(without.text(), nullptr);
}

TEST(DrawingOutput, NoDxfFileLeavesTheEmptyTextFile) {
  testsupport::MemoryFileSystem fs;
  fs.failCreate("A.DXF", EACCES);
  DrawingOutput out(fs);
  try {
    out.open("A", true, 1.0f);
    FAIL() << "no failure";
  } catch (const platform::PlatformFailure& f) {
    EXPECT_STREQ(f.message().c_str(), platform::message::kWriteProtected);
  }
  EXPECT_FALSE(out.isOpen());
  out.finishAfterFailure();
  EXPECT_TRUE(fs.exists("A.TXT"));
  EXPECT_EQ(fs.contents("A.TXT"), "");
  EXPECT_FALSE(fs.file("A.TXT")->open);
}

// A short run as the modes and run control drive it: the header, elements
// (a text record, then its DXF record; the last one without a text record),
// the writes before each read of the tablet (flush), and the end.
struct Element {
  std::function<void(DrawingOutput&)> write;
  std::string text;  // the element's bytes in each file
  std::string dxf;
};

const std::vector<Element>& elements() {
  static const std::vector<Element> e = [] {
    std::vector<Element> list = {
        {[](DrawingOutput& o) {
           o.text()->record(1234.5f, 678, 1300, 700);
           o.dxf().line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 1234.5f, .y1 = 678, .x2 = 1300, .y2 = 700});
         }, "", ""},
        {[](DrawingOutput& o) {
           o.text()->record(-12.5f, 40, -12.5f, 40);
           o.dxf().point({.selector = 1, .colour = 2, .x = -12.5f, .y = 40});
         }, "", ""},
        {[](DrawingOutput& o) {
           o.text()->record(12345678.0f, 5, 0, -3);
           o.dxf().line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 12345678.0f, .y1 = 5, .x2 = 0, .y2 = -3});
         }, "", ""},
        {[](DrawingOutput& o) { o.dxf().point({.selector = 0, .colour = 1, .x = 0.5f, .y = -0.25f}); }, "", ""},
    };
    // Each element's bytes, from a run that writes after every element.
    testsupport::MemoryFileSystem fs;
    DrawingOutput out(fs);
    out.open("RUN", true, 50.0f);
    out.flush();
    for (Element& el : list) {
      const std::size_t t = fs.contents("RUN.TXT").size(), d = fs.contents("RUN.DXF").size();
      el.write(out);
      out.flush();
      el.text = fs.contents("RUN.TXT").substr(t);
      el.dxf = fs.contents("RUN.DXF").substr(d);
    }
    return list;
  }();
  return e;
}

const std::string& header() {
  static const std::string h = [] {
    testsupport::MemoryFileSystem fs;
    DrawingOutput out(fs);
    out.open("RUN", true, 50.0f);
    out.flush();
    return fs.contents("RUN.DXF");
  }();
  return h;
}

// Element indices with a flush behind them: two elements go out on their
// own, the last two together with the end.
const std::vector<std::function<void(DrawingOutput&)>>& steps() {
  static const std::vector<std::function<void(DrawingOutput&)>> s = {
      [](DrawingOutput& o) { o.open("RUN", true, 50.0f); },
      [](DrawingOutput& o) { o.flush(); },
      [](DrawingOutput& o) { elements()[0].write(o); },
      [](DrawingOutput& o) { o.flush(); },
      [](DrawingOutput& o) { elements()[1].write(o); },
      [](DrawingOutput& o) { elements()[2].write(o); },
      [](DrawingOutput& o) { elements()[3].write(o); },
      [](DrawingOutput& o) { o.finish(); },
  };
  return s;
}

// The files hold the header and the first `k` elements in both files, and
// the trailer when `trailer`.
::testing::AssertionResult holdsElements(const testsupport::MemoryFileSystem& fs, std::size_t k, bool trailer) {
  std::string dxf = header(), txt;
  for (std::size_t i = 0; i < k; ++i) {
    dxf += elements()[i].dxf;
    txt += elements()[i].text;
  }
  if (trailer) dxf += kTrailer;
  if (fs.contents("RUN.DXF") != dxf) return ::testing::AssertionFailure() << "DXF file differs";
  if (fs.contents("RUN.TXT") != txt) return ::testing::AssertionFailure() << "text file differs";
  return ::testing::AssertionSuccess();
}

TEST(DrawingOutput, RecordsWaitForTheNextReadAndGoWithOneWritePerFile) {
  testsupport::MemoryFileSystem fs;
  DrawingOutput out(fs);
  steps()[0](out);
  EXPECT_EQ(fs.appends(), 0);
  steps()[1](out);  // the header
  steps()[2](out);
  EXPECT_TRUE(holdsElements(fs, 0, false));
  // What the abrupt end would write: the whole records held.
  EXPECT_EQ(fs.file("RUN.TXT")->pending, elements()[0].text);
  EXPECT_EQ(fs.file("RUN.DXF")->pending, elements()[0].dxf);
  steps()[3](out);
  EXPECT_TRUE(holdsElements(fs, 1, false));
  EXPECT_EQ(fs.file("RUN.DXF")->pending, "");
  EXPECT_EQ(fs.appends(), 3);
  for (std::size_t i = 4; i < steps().size(); ++i) steps()[i](out);
  EXPECT_TRUE(holdsElements(fs, 4, true));
  // The three elements with one write per file, the trailer with its own.
  EXPECT_EQ(fs.appends(), 6);
}

TEST(DrawingOutput, FailedWritesLeaveTheSameWholeElementsInBothFiles) {
  // The appends of a clean run, in order: header; text 1, DXF 1; at the end
  // text 2-3, DXF 2-4, trailer.
  const int total = 6;
  // Elements whole in both files once the first n appends are through.
  const std::size_t onDisk[total + 1] = {0, 0, 0, 1, 1, 4, 4};
  struct Fault {
    int error;
    const char* message;
  } faults[] = {{ENOSPC, platform::message::kDiskFull}, {EIO, platform::message::kDeviceFault}};
  for (const Fault& fault : faults) {
    for (int n = 1; n <= total; ++n) {
      for (std::size_t written : {std::size_t{0}, std::size_t{7}}) {
        for (bool full : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "append " << n << " errno " << fault.error << " written "
                                            << written << " full " << full);
          testsupport::MemoryFileSystem fs;
          fs.failAppend(n, fault.error, written, full);
          DrawingOutput out(fs);
          bool failed = false;
          for (const auto& step : steps()) {
            try {
              step(out);
            } catch (const platform::PlatformFailure& f) {
              EXPECT_STREQ(f.message().c_str(), fault.message);
              failed = true;
              break;
            }
          }
          ASSERT_TRUE(failed);
          out.finishAfterFailure();
          EXPECT_FALSE(fs.file("RUN.DXF")->open);
          EXPECT_FALSE(fs.file("RUN.TXT")->open);

          if (full) {
            // Nothing more gets out: the elements that were on disk, the
            // header only when it got out, never the trailer.
            if (n == 1) {
              EXPECT_EQ(fs.contents("RUN.DXF"), "");
              EXPECT_EQ(fs.contents("RUN.TXT"), "");
            } else {
              EXPECT_TRUE(holdsElements(fs, onDisk[n - 1], false));
            }
            continue;
          }
          // A failure that passes: what was held is written after it, as
          // far as the element in progress, and the trailer follows.
          bool matched = false;
          for (std::size_t k = onDisk[n - 1]; k <= 4 && !matched; ++k) matched = holdsElements(fs, k, true);
          EXPECT_TRUE(matched) << "DXF:\n" << fs.contents("RUN.DXF") << "\nTXT:\n" << fs.contents("RUN.TXT");
        }
      }
    }
  }
}

TEST(DrawingOutput, AFullBufferGoesOutWithWholeRecords) {
  // More elements than the DXF buffer holds, with no read between: the
  // buffer goes out when it fills; a disk that refuses that write leaves
  // both files at the same element.
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "written");
    testsupport::MemoryFileSystem fs;
    if (refused) fs.failAppend(1, ENOSPC, 0, true);
    DrawingOutput out(fs);
    out.open("RUN", true, 50.0f);
    std::string dxf = header(), txt;
    try {
      for (int i = 0; i < 1200; ++i) {
        elements()[i % 4].write(out);
        dxf += elements()[i % 4].dxf;
        txt += elements()[i % 4].text;
      }
      EXPECT_FALSE(refused);
      EXPECT_EQ(fs.appends(), 1);  // the DXF buffer, once
      // What is on disk and what is held make the whole run so far.
      EXPECT_EQ(fs.contents("RUN.DXF") + fs.file("RUN.DXF")->pending, dxf);
      EXPECT_EQ(fs.contents("RUN.TXT") + fs.file("RUN.TXT")->pending, txt);
      out.finish();
      EXPECT_EQ(fs.contents("RUN.DXF"), dxf + kTrailer);
      EXPECT_EQ(fs.contents("RUN.TXT"), txt);
    } catch (const platform::PlatformFailure&) {
      EXPECT_TRUE(refused);
      out.finishAfterFailure();
      EXPECT_EQ(fs.contents("RUN.DXF"), "");
      EXPECT_EQ(fs.contents("RUN.TXT"), "");
    }
  }
}

TEST(DrawingOutput, FailureElsewhereStillEndsTheDxfFile) {
  // A tablet failure: no write failed; the held records and the trailer go
  // on as at a normal end.
  testsupport::MemoryFileSystem fs;
  DrawingOutput out(fs);
  for (std::size_t i = 0; i + 1 < steps().size(); ++i) steps()[i](out);
  out.finishAfterFailure();
  out.finishAfterFailure();  // harmless a second time
  EXPECT_TRUE(holdsElements(fs, 4, true));
  EXPECT_EQ(fs.file("RUN.DXF")->closes, 1);
  EXPECT_EQ(fs.file("RUN.TXT")->closes, 1);
}

TEST(DrawingOutput, NoTrailerBehindAHalfRecordThatCannotBeCut) {
  testsupport::MemoryFileSystem fs;
  DrawingOutput out(fs);
  out.open("RUN", false, 1.0f);
  out.flush();
  fs.failAppend(2, EIO, 7, true);
  fs.failTruncate(EIO);
  out.dxf().line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 1, .y1 = 2, .x2 = 3, .y2 = 4});
  EXPECT_THROW(out.flush(), platform::PlatformFailure);
  out.finishAfterFailure();
  const std::string b = fs.contents("RUN.DXF");
  EXPECT_EQ(b.size(), 1514u + 7u);
  EXPECT_EQ(b.find("EOF"), std::string::npos);
  EXPECT_FALSE(fs.file("RUN.DXF")->open);
}

TEST(DrawingOutput, CutBackToAMarkWhetherBufferedOrWritten) {
  // Marks after each element; then a cut back to one of them, with the
  // elements after it still buffered, written, or in part written.
  struct Case {
    const char* name;
    std::size_t keep;     // elements before the mark
    std::size_t flushAt;  // elements written before the cut (the rest buffered)
  } cases[] = {
      {"all buffered", 1, 1}, {"all written", 1, 4}, {"in part", 1, 2}, {"to the header", 0, 3},
      {"nothing to cut", 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::MemoryFileSystem fs;
    DrawingOutput out(fs);
    out.open("RUN", true, 50.0f);
    std::vector<OutputMark> marks = {out.mark()};
    for (std::size_t i = 0; i < 4; ++i) {
      if (i == c.flushAt) out.flush();
      elements()[i].write(out);
      marks.push_back(out.mark());
    }
    if (c.flushAt == 4) out.flush();
    out.cutBack(marks[c.keep]);
    EXPECT_EQ(out.mark(), marks[c.keep]);
    // The files go on from the mark: one more element, then the end.
    elements()[c.keep < 4 ? c.keep : 0].write(out);
    out.finish();
    std::string dxf = header(), txt;
    for (std::size_t i = 0; i < c.keep; ++i) {
      dxf += elements()[i].dxf;
      txt += elements()[i].text;
    }
    dxf += elements()[c.keep < 4 ? c.keep : 0].dxf + kTrailer;
    txt += elements()[c.keep < 4 ? c.keep : 0].text;
    EXPECT_EQ(fs.contents("RUN.DXF"), dxf);
    EXPECT_EQ(fs.contents("RUN.TXT"), txt);
  }
}

TEST(DrawingOutput, FailureAfterACutBackKeepsBothFilesInStep) {
  // The element cut back never comes back, and the files end at the mark.
  testsupport::MemoryFileSystem fs;
  DrawingOutput out(fs);
  out.open("RUN", true, 50.0f);
  elements()[0].write(out);
  const OutputMark m = out.mark();
  elements()[1].write(out);
  out.flush();
  out.cutBack(m);
  fs.failAppend(fs.appends() + 1, ENOSPC, 0, true);
  elements()[2].write(out);
  EXPECT_THROW(out.flush(), platform::PlatformFailure);
  out.finishAfterFailure();
  EXPECT_TRUE(holdsElements(fs, 1, false));
}

// The operating system's files.

class PosixOutput : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::KeyTrap trap;
  std::unique_ptr<platform::FileSystem> fs = platform::makePosixFileSystem(trap);

  std::string failureOf(const std::string& sjisBase, bool textFile = false) {
    DrawingOutput out(*fs);
    try {
      out.open(sjisBase, textFile, 1.0f);
    } catch (const platform::PlatformFailure& f) {
      out.finishAfterFailure();
      return f.message();
    }
    return "no failure";
  }
};

TEST_F(PosixOutput, CreatesReplacesAndLeavesTheTextFileAlone) {
  const std::string base = dir.file("DRAW");
  { std::ofstream(base + ".DXF") << std::string(5000, 'x'); }
  { std::ofstream(base + ".TXT") << "old"; }
  mode_t old = umask(027);
  DrawingOutput out(*fs);
  out.open(base, false, 1.0f);
  out.dxf().line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 1, .y1 = 2, .x2 = 3, .y2 = 4});
  out.finish();
  umask(old);

  const std::string b = testsupport::readFile(base + ".DXF");
  EXPECT_EQ(b.size(), out.dxf().committed());
  EXPECT_EQ(b.substr(0, 9), "0\r\nSECTIO");
  EXPECT_EQ(b.substr(b.size() - 23), kTrailer);
  EXPECT_EQ(testsupport::readFile(base + ".TXT"), "old");

  // Mode 0666 less the umask, for a file that did not exist before.
  old = umask(027);
  DrawingOutput fresh(*fs);
  fresh.open(dir.file("NEW"), true, 1.0f);
  fresh.finish();
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(dir.file("NEW.DXF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(testsupport::readFile(dir.file("NEW.TXT")), "");
}

TEST_F(PosixOutput, AbruptEndWritesTheHeldRecordsWhole) {
  // What a second stop signal or a crash does before the program exits.
  const std::string base = dir.file("RUN");
  DrawingOutput out(*fs);
  out.open(base, true, 50.0f);
  out.flush();
  elements()[0].write(out);
  elements()[1].write(out);
  platform::writePendingOutput();
  EXPECT_EQ(testsupport::readFile(base + ".DXF"), header() + elements()[0].dxf + elements()[1].dxf);
  EXPECT_EQ(testsupport::readFile(base + ".TXT"), elements()[0].text + elements()[1].text);
  platform::writePendingOutput();  // nothing twice
  EXPECT_EQ(testsupport::readFile(base + ".TXT"), elements()[0].text + elements()[1].text);
}

TEST_F(PosixOutput, ShiftJisNamesBecomeUtf8) {
  DrawingOutput out(*fs);
  out.open(dir.path() + "/\x90\x7D\x96\xCA", true, 1.0f);  // 図面
  out.finish();
  EXPECT_TRUE(testsupport::fileExists(dir.file("図面.DXF")));
  EXPECT_TRUE(testsupport::fileExists(dir.file("図面.TXT")));
}

TEST_F(PosixOutput, FailuresToCreate) {
  EXPECT_EQ(failureOf(dir.path() + "/\x81"), platform::message::kBadFileName);  // a lone lead byte
  EXPECT_EQ(failureOf(dir.file("missing/DRAW")), platform::message::kPathNotFound);
  EXPECT_EQ(failureOf(dir.file(std::string(300, 'A'))), platform::message::kBadFileName);
}

TEST_F(PosixOutput, DirectoryWithoutWritePermission) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  EXPECT_EQ(failureOf(dir.file("DRAW")), platform::message::kWriteProtected);
}

}  // namespace
}  // namespace mirudan::output
