// Every golden DXF file of the recorded sessions (tests/sessions) as real
// readers see it: ezdxf, GDAL's ogrinfo and LibreCAD's dxf2pdf each open the
// file and read every entity, so the LINE and POINT counts they report match
// the entity records the file holds. A reader that refuses a file fails;
// a reader that is not installed is skipped (Debian packages python3-ezdxf,
// gdal-bin, librecad).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::readFile;

const std::string kSource = MIRUDAN_SOURCE_DIR;

struct Counts {
  int lines = 0;
  int points = 0;
};

// The entity records of a DXF file as written: each "LINE" or "POINT" value
// line behind a group code 0 line.
Counts entityRecords(const std::string& dxf) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = dxf.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(dxf.substr(start, end - start));
  Counts c;
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    std::string code = lines[i];
    code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
    if (code != "0") continue;
    if (lines[i + 1] == "LINE") ++c.lines;
    if (lines[i + 1] == "POINT") ++c.points;
  }
  return c;
}

std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

// "WORD <n>" lines of a reader's output as a map.
std::map<std::string, int> wordCounts(const std::string& out) {
  std::map<std::string, int> m;
  std::istringstream in(out);
  std::string word;
  int n;
  while (in >> word >> n) m[word] = n;
  return m;
}

std::vector<std::string> goldenFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kSource + "/tests/sessions", ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 11 && name.compare(name.size() - 11, 11, ".golden.DXF") == 0) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = fs::path(info.param).filename().string();
  n = n.substr(0, n.find('.'));
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

class SessionReaders : public ::testing::TestWithParam<std::string> {
 protected:
  std::string path = GetParam();
  Counts expected = entityRecords(readFile(GetParam()));
  TempDir dir;
};

TEST_P(SessionReaders, Ezdxf) {
  if (testsupport::shell(testsupport::python3() + " -c 'import ezdxf' 2>/dev/null").status != 0) GTEST_SKIP() << "ezdxf not installed (python3-ezdxf)";
  testsupport::ShellResult r = testsupport::shell(testsupport::python3() + " " + shellQuote(kSource + "/tests/readers/ezdxf_counts.py") + " " + shellQuote(path) + " 2>" +
                  shellQuote(dir.file("stderr")));
  ASSERT_EQ(r.status, 0) << "ezdxf refuses the file:\n" << readFile(dir.file("stderr"));
  std::map<std::string, int> got = wordCounts(r.out);
  EXPECT_EQ(got["LINE"], expected.lines) << r.out;
  EXPECT_EQ(got["POINT"], expected.points) << r.out;
  EXPECT_EQ(got.size(), 2u) << "only LINE and POINT entities:\n" << r.out;
}

TEST_P(SessionReaders, Ogrinfo) {
  if (!testsupport::haveProgram("ogrinfo")) GTEST_SKIP() << "ogrinfo not installed (gdal-bin)";
  testsupport::ShellResult r = testsupport::shell("ogrinfo -al " + shellQuote(path) + " 2>" + shellQuote(dir.file("stderr")));
  std::string err = readFile(dir.file("stderr"));
  ASSERT_EQ(r.status, 0) << "ogrinfo refuses the file:\n" << err;
  EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
  // One geometry line per feature: "  LINESTRING (x y,x y)" or "  POINT (x y)".
  Counts got;
  int features = -1;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  LINESTRING ", 0) == 0) ++got.lines;
    if (line.rfind("  POINT ", 0) == 0) ++got.points;
    if (line.rfind("Feature Count: ", 0) == 0) features = std::stoi(line.substr(15));
  }
  EXPECT_EQ(got.lines, expected.lines) << r.out;
  EXPECT_EQ(got.points, expected.points) << r.out;
  EXPECT_EQ(features, expected.lines + expected.points) << r.out;
}

TEST_P(SessionReaders, LibreCad) {
  if (!testsupport::haveProgram("librecad")) GTEST_SKIP() << "librecad not installed (librecad)";
  if (!testsupport::haveProgram("timeout")) GTEST_SKIP() << "no timeout program (coreutils)";
  // Headless, with its settings kept in the test's own directory. A file
  // LibreCAD cannot read makes it wait on a message box: the time limit
  // turns that into a refusal.
  // It writes its drawing beside the file it reads: a copy in the test's
  // directory keeps tests/sessions clean.
  const std::string copy = dir.file("drawing.dxf");
  const std::string pdf = dir.file("drawing.pdf");
  fs::copy_file(path, copy);
  testsupport::ShellResult r = testsupport::shell("cd " + shellQuote(dir.path()) + " && HOME=" + shellQuote(dir.path()) + " XDG_RUNTIME_DIR=" +
                  shellQuote(dir.path()) + " QT_QPA_PLATFORM=offscreen timeout 120 librecad dxf2pdf -a " +
                  shellQuote(copy) + " >" + shellQuote(dir.file("log")) + " 2>&1");
  ASSERT_EQ(r.status, 0) << "LibreCAD refuses the file (124: it stopped at a message box):\n"
                         << readFile(dir.file("log"));
  ASSERT_TRUE(testsupport::fileExists(pdf)) << "LibreCAD drew nothing:\n" << readFile(dir.file("log"));
  testsupport::ShellResult s = testsupport::shell(testsupport::python3() + " " + shellQuote(kSource + "/tests/readers/librecad_strokes.py") + " " + shellQuote(pdf) +
                  " 2>&1");
  ASSERT_EQ(s.status, 0) << s.out;
  // A LINE is one stroke, a POINT a cross of two.
  EXPECT_EQ(wordCounts(s.out)["STROKES"], expected.lines + 2 * expected.points) << s.out;
}

INSTANTIATE_TEST_SUITE_P(Golden, SessionReaders, ::testing::ValuesIn(goldenFiles()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SessionReaders);

}  // namespace
}  // namespace mirudan
