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

// A short run: the header, then text and DXF records as the modes write them,
// then the trailer. Each step is one append.
const std::vector<std::function<void(DrawingOutput&)>>& steps() {
  static const std::vector<std::function<void(DrawingOutput&)>> s = {
      [](DrawingOutput& o) { o.open("RUN", true, 50.0f); },
      [](DrawingOutput& o) { o.text()->record(1234.5f, 678, 1300, 700); },
      [](DrawingOutput& o) { o.dxf().line(0, 0, 1, 1234.5f, 678, 1300, 700); },
      [](DrawingOutput& o) { o.text()->record(-12.5f, 40, -12.5f, 40); },
      [](DrawingOutput& o) { o.dxf().point(1, 2, -12.5f, 40); },
      [](DrawingOutput& o) { o.text()->record(12345678.0f, 5, 0, -3); },
      [](DrawingOutput& o) { o.dxf().line(0, 0, 1, 12345678.0f, 5, 0, -3); },
      [](DrawingOutput& o) { o.dxf().point(0, 1, 0.5f, -0.25f); },
      [](DrawingOutput& o) { o.finish(); },
  };
  return s;
}

// The bytes each append of a clean run adds, per file.
struct Append {
  bool dxf;
  std::string bytes;
};

std::vector<Append> cleanAppends() {
  testsupport::MemoryFileSystem fs;
  DrawingOutput out(fs);
  std::vector<Append> appends;
  std::size_t dxf = 0, txt = 0;
  for (const auto& step : steps()) {
    step(out);
    std::string d = fs.contents("RUN.DXF"), t = fs.contents("RUN.TXT");
    if (d.size() > dxf) appends.push_back({true, d.substr(dxf)});
    if (t.size() > txt) appends.push_back({false, t.substr(txt)});
    dxf = d.size();
    txt = t.size();
  }
  return appends;
}

TEST(DrawingOutput, FailedWritesLeaveWholeRecordsAndTheTrailer) {
  const std::vector<Append> clean = cleanAppends();
  ASSERT_EQ(clean.size(), steps().size());  // one append per step
  const int total = static_cast<int>(clean.size());

  struct Fault {
    int error;
    const char* message;
  } faults[] = {{ENOSPC, platform::message::kDiskFull}, {EIO, platform::message::kDeviceFault}};
  for (const Fault& fault : faults) {
    for (int n = 1; n <= total; ++n) {
      for (std::size_t written : {std::size_t{0}, std::size_t{7}}) {
        for (bool full : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "append " << n << " errno " << fault.error
                                            << " written " << written << " full " << full);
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

          std::string dxf, txt;
          for (int i = 0; i < n - 1; ++i) (clean[i].dxf ? dxf : txt) += clean[i].bytes;
          // The trailer follows the last whole record when the header got out
          // and the disk still takes it.
          if (n > 1 && !full) dxf += kTrailer;
          EXPECT_EQ(fs.contents("RUN.DXF"), dxf);
          EXPECT_EQ(fs.contents("RUN.TXT"), txt);
          EXPECT_FALSE(fs.file("RUN.DXF")->open);
          EXPECT_FALSE(fs.file("RUN.TXT")->open);
        }
      }
    }
  }
}

TEST(DrawingOutput, FailureElsewhereStillEndsTheDxfFile) {
  // A tablet failure: no write failed, the trailer goes on as at a normal end.
  const std::vector<Append> clean = cleanAppends();
  testsupport::MemoryFileSystem fs;
  DrawingOutput out(fs);
  for (std::size_t i = 0; i + 1 < steps().size(); ++i) steps()[i](out);
  out.finishAfterFailure();
  out.finishAfterFailure();  // harmless a second time
  std::string dxf;
  for (const Append& a : clean) dxf += a.dxf ? a.bytes : "";
  EXPECT_EQ(fs.contents("RUN.DXF"), dxf);
  EXPECT_EQ(fs.file("RUN.DXF")->closes, 1);
  EXPECT_EQ(fs.file("RUN.TXT")->closes, 1);
}

TEST(DrawingOutput, NoTrailerBehindAHalfRecordThatCannotBeCut) {
  testsupport::MemoryFileSystem fs;
  DrawingOutput out(fs);
  out.open("RUN", false, 1.0f);
  fs.failAppend(2, EIO, 7);
  fs.failTruncate(EIO);
  EXPECT_THROW(out.dxf().line(0, 0, 1, 1, 2, 3, 4), platform::PlatformFailure);
  out.finishAfterFailure();
  const std::string b = fs.contents("RUN.DXF");
  EXPECT_EQ(b.size(), 1514u + 7u);
  EXPECT_EQ(b.find("EOF"), std::string::npos);
  EXPECT_FALSE(fs.file("RUN.DXF")->open);
}

// The operating system's files.

class PosixOutput : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::unique_ptr<platform::FileSystem> fs = platform::makePosixFileSystem();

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
  out.dxf().line(0, 0, 1, 1, 2, 3, 4);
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
