// `mirudan --mend FILE`: a drawing a power cut or SIGKILL left without its
// end, cut back to its last whole record, the DXF file given its trailer,
// the original kept as FILE.BAK; anything that is not this station's file
// refused and left as it is.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/dxf_check.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using testsupport::TempDir;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

struct Mend {
  int status;
  std::string out, err;
};

Mend mend(const TempDir& dir, const std::string& name) {
  testsupport::ShellResult r = testsupport::shell("cd " + dir.path() + " && " + MIRUDAN_BINARY + " --mend '" +
                                                  name + "' 2>stderr");
  return {r.status, r.out, readFile(dir.file("stderr"))};
}

// A session's files: a chain of two LINE records, two points, then one more
// LINE (with its text records).
struct Session {
  std::string dxf, txt;
  testsupport::DxfParts parts;
};

const Session& session() {
  static const Session s = [] {
    TempDir dir;
    writeFile(dir.file("t.rep"),
              "T,100,100,1\r\nT,200,100,1\r\nT,200,200,2\r\nT,0,0,4\r\nT,50,60,1\r\nT,70,80,2\r\n"
              "T,0,0,4\r\nT,0,0,4\r\nT,300,300,1\r\nT,400,300,2\r\n");
    writeFile(dir.file("answers"), "zu\n50\n5\n");
    testsupport::shell("cd " + dir.path() + " && MIRUDAN_DISPLAY=none MIRUDAN_COM1=replay:t.rep " +
                       MIRUDAN_BINARY + " txt <answers 2>/dev/null");
    Session out{readFile(dir.file("zu.DXF")), readFile(dir.file("zu.TXT")), {}};
    out.parts = testsupport::checkDxf(out.dxf);
    return out;
  }();
  return s;
}

// The header and the first `n` records.
std::string recordsUpTo(std::size_t n) {
  std::string s = session().parts.header;
  for (std::size_t i = 0; i < n; ++i) s += session().parts.records[i];
  return s;
}

TEST(Mend, DxfCutBackToItsLastWholeRecordAndGivenItsTrailer) {
  const Session& full = session();
  ASSERT_EQ(full.parts.records.size(), 5u);
  ASSERT_TRUE(full.parts.trailer);
  const std::string& r2 = full.parts.records[2];
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t kept;  // whole records left
    std::string report;
  } cases[] = {
      {"inside a LINE record", recordsUpTo(1) + full.parts.records[1].substr(0, 40), 1,
       "1 LINE and 0 POINT records kept, 40 bytes cut, the trailer added"},
      {"inside a POINT record", recordsUpTo(2) + r2.substr(0, r2.size() - 1), 2,
       "2 LINE and 0 POINT records kept, " + std::to_string(r2.size() - 1) + " bytes cut, the trailer added"},
      {"at a record end", recordsUpTo(3), 3, "2 LINE and 1 POINT records kept, 0 bytes cut, the trailer added"},
      {"inside the trailer", full.dxf.substr(0, full.dxf.size() - 5), 5,
       "3 LINE and 2 POINT records kept, 18 bytes cut, the trailer added"},
      {"zero bytes behind half a record", recordsUpTo(1) + " 0 \r\nLI" + std::string(3000, '\0'), 1,
       "1 LINE and 0 POINT records kept, 3007 bytes cut, the trailer added"},
      {"the header only", recordsUpTo(0), 0, "0 LINE and 0 POINT records kept, 0 bytes cut, the trailer added"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("plan.DXF"), c.bytes);
    Mend m = mend(dir, "plan.DXF");
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, "plan.DXF: mended: " + c.report + "; the original is kept as plan.DXF.BAK\n");
    const testsupport::DxfParts got = testsupport::checkDxf(readFile(dir.file("plan.DXF")));
    EXPECT_EQ(got.problem, "");
    EXPECT_TRUE(got.trailer);
    EXPECT_TRUE(readFile(dir.file("plan.DXF")) == recordsUpTo(c.kept) + " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n");
    EXPECT_TRUE(readFile(dir.file("plan.DXF.BAK")) == c.bytes);
  }
}

TEST(Mend, TextFileCutBackToItsLastWholeRecord) {
  const std::string& txt = session().txt;
  // Where each record ends (every second line end).
  std::vector<std::size_t> ends;
  for (std::size_t at = 0, n = 0; (at = txt.find("\r\n", at)) != std::string::npos; at += 2) {
    if (++n % 2 == 0) ends.push_back(at + 2);
  }
  ASSERT_EQ(ends.size(), 5u);
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t keep;
    const char* report;
  } cases[] = {
      {"half a line", txt.substr(0, ends[0] + 5), ends[0], "1 record kept, 5 bytes cut"},
      {"a record's first line alone", txt.substr(0, txt.find("\r\n", ends[1]) + 2), ends[1], ""},
      {"zero bytes behind", txt.substr(0, ends[1]) + std::string(100, '\0'), ends[1],
       "2 records kept, 100 bytes cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("plan.TXT"), c.bytes);
    Mend m = mend(dir, "plan.TXT");
    EXPECT_EQ(m.status, 0) << m.err;
    if (*c.report) {
      EXPECT_EQ(m.out, std::string("plan.TXT: mended: ") + c.report + "; the original is kept as plan.TXT.BAK\n");
    }
    EXPECT_EQ(readFile(dir.file("plan.TXT")), txt.substr(0, c.keep));
    EXPECT_EQ(testsupport::checkText(readFile(dir.file("plan.TXT"))).problem, "");
    EXPECT_EQ(readFile(dir.file("plan.TXT.BAK")), c.bytes);
  }
}

TEST(Mend, WholeFilesAreLeftAsTheyAre) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* report;
  } cases[] = {
      {"zu.DXF", session().dxf, "zu.DXF: already whole (3 LINE and 2 POINT records); nothing changed\n"},
      {"zu.txt", session().txt, "zu.txt: already whole (5 records); nothing changed\n"},
      {"empty.TXT", "", "empty.TXT: already whole (0 records); nothing changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file(c.name), c.bytes);
    Mend m = mend(dir, c.name);
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, c.report);
    EXPECT_TRUE(readFile(dir.file(c.name)) == c.bytes);
    EXPECT_FALSE(fileExists(dir.file(std::string(c.name) + ".BAK")));
  }
}

TEST(Mend, OtherFilesAreRefusedAndLeftAsTheyAre) {
  const std::string other =
      "0\r\nSECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1009\r\n0\r\nENDSEC\r\n0\r\nEOF\r\n";
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"another program's DXF", "a.DXF", other, "not a DXF file of mirudan"},
      {"not a drawing at all", "b.DXF", "hello\n", "not a DXF file of mirudan"},
      {"half a header", "c.DXF", session().dxf.substr(0, 700), "its header is not whole"},
      {"another entity behind the records", "d.DXF", recordsUpTo(2) + " 0 \r\nCIRCLE\r\n 8 \r\n0\r\n",
       "behind its record 2 stands something else"},
      {"a text file with other lines", "e.TXT", "12 34\r\nabc\r\n", "not a coordinate text file of mirudan"},
      {"neither kind", "f.PNG", "x", "--mend takes a drawing's .DXF or .TXT file"},
      {"a backup in the way", "g.DXF", recordsUpTo(1) + " 0 \r\nLI", "g.DXF.BAK exists; move it away first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file(c.name), c.bytes);
    const bool backupInTheWay = std::string(c.name) == "g.DXF";
    if (backupInTheWay) writeFile(dir.file("g.DXF.BAK"), "an earlier drawing");
    Mend m = mend(dir, c.name);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "");
    EXPECT_EQ(m.err.rfind(std::string("mirudan: ") + c.name + ": not mended: ", 0), 0u) << m.err;
    EXPECT_NE(m.err.find(c.reason), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("the file is left as it is"), std::string::npos) << m.err;
    EXPECT_TRUE(readFile(dir.file(c.name)) == c.bytes);
    EXPECT_EQ(fileExists(dir.file(std::string(c.name) + ".BAK")), backupInTheWay);
    if (backupInTheWay) {
      EXPECT_EQ(readFile(dir.file("g.DXF.BAK")), "an earlier drawing");
    }
  }
  // A file that is not there: the platform's message for it.
  TempDir dir;
  Mend m = mend(dir, "missing.DXF");
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.err, "パスが見つかりません(ERR=76)\nmissing.DXF: No such file or directory\n");
}

}  // namespace
}  // namespace mirudan
