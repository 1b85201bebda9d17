// `mirudan --mend FILE`: a drawing a power cut or SIGKILL left without its
// end, cut back to its last whole record, the DXF file given its trailer,
// the original kept as FILE.BAK; anything that is not this station's file
// refused and left as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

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

// One run of the program: its status, 0 when the mend is accepted and 1 when it is refused, and
// the two output streams kept apart so that each can be compared in full.
struct Mend {
  int status;
  std::string out, err;
};

// Runs the binary inside `dir`, so the messages carry bare file names. `names` goes into the shell
// command as it stands: "zu.DXF zu.TXT" becomes two arguments, and a caller that wants one word
// quotes it. Standard error goes through a file named stderr in the same directory, which the next
// run there overwrites.
Mend mend(const TempDir& dir, const std::string& names) {
  testsupport::ShellResult r = testsupport::shell("cd " + dir.path() + " && " + MIRUDAN_BINARY + " --mend " +
                                                  names + " 2>stderr");
  return {r.status, r.out, readFile(dir.file("stderr"))};
}

// A session's files: a chain of two LINE records, two points, then one more
// LINE (with its text records).
struct Session {
  std::string dxf, txt;
  testsupport::DxfParts parts;
};

// Records one drawing with the real binary on first use and keeps it for the rest of the process,
// so the tests cut up genuine output without running a session each. The contents are held as
// strings because the directory goes when the lambda ends. The returned reference stays valid, and
// nobody may change what it leads to.
const Session& session() {
  static const Session s = [] {
    TempDir dir;
    // The first three presses give two LINE records, those at 50,60 and 70,80 a POINT each, and
    // the last two the third LINE. The tests count on this order, LINE LINE POINT POINT LINE, in
    // their indexes and expected reports.
    writeFile(dir.file("t.rep"),
              "T,100,100,1\r\nT,200,100,1\r\nT,200,200,2\r\nT,0,0,4\r\nT,50,60,1\r\nT,70,80,2\r\n"
              "T,0,0,4\r\nT,0,0,4\r\nT,300,300,1\r\nT,400,300,2\r\n");
    // The first answer becomes the base name of the files read back below, zu.DXF and zu.TXT.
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
  // No trailer is added, so the result is a drawing cut exactly at a record end; with n = 0 it is
  // the header alone. n may not exceed the number of records, since the index is not checked.
  std::string s = session().parts.header;
  for (std::size_t i = 0; i < n; ++i) s += session().parts.records[i];
  return s;
}

// Each case is an intact beginning plus some torn remainder. The mended file must equal that
// beginning plus the trailer byte for byte, so a record rewritten in another form would fail as
// surely as one lost.
TEST(Mend, DxfCutBackToItsLastWholeRecordAndGivenItsTrailer) {
  const Session& full = session();
  // The cases index the records and name the LINE and POINT counts, so a session of another shape
  // has to stop the test here.
  ASSERT_EQ(full.parts.records.size(), 5u);
  ASSERT_TRUE(full.parts.trailer);
  // The first POINT record. Its case drops just the final byte, the LF of the last line, which is
  // enough for the record to count as torn: all the remaining size() - 1 bytes are cut.
  const std::string& r2 = full.parts.records[2];
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t kept;  // whole records left
    // The bytes cut include a torn trailer and trailing zero bytes. The full trailer has 23 bytes,
    // so without its last 5 there are 18 to cut before a whole one is added; 7 bytes of half a
    // record and 3000 zeros make 3007.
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
    // Compared inside EXPECT_TRUE, so a failure does not print two whole drawings.
    EXPECT_TRUE(readFile(dir.file("plan.DXF")) == recordsUpTo(c.kept) + " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n");
    // The backup must hold the damaged input with the torn bytes still on it, not the mended form.
    EXPECT_TRUE(readFile(dir.file("plan.DXF.BAK")) == c.bytes);
  }
}

TEST(Mend, TextFileCutBackToItsLastWholeRecord) {
  const std::string& txt = session().txt;
  // Where each record ends (every second line end).
  std::vector<std::size_t> ends;
  // Steps from one CRLF to the next and notes the offset just behind every second one. With two
  // lines of 12 bytes each, the second CRLF is found at 22 and 24 is stored, so substr(0, ends[0])
  // is exactly the first record.
  for (std::size_t at = 0, n = 0; (at = txt.find("\r\n", at)) != std::string::npos; at += 2) {
    if (++n % 2 == 0) ends.push_back(at + 2);
  }
  // Three LINE and two POINT elements, each with one coordinate record of two lines.
  ASSERT_EQ(ends.size(), 5u);
  struct Case {
    const char* what;
    std::string bytes;
    // A length in bytes, not a number of records; the expected file is the first `keep` bytes of
    // the whole one.
    std::size_t keep;
    // Empty where the wording is not compared; the status, the mended file and the backup are
    // checked all the same.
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

// A whole file must come through without a rewrite and without a backup. The table also fixes two
// edges: the extension is accepted in lower case, and a text file of no bytes counts as whole with
// 0 records.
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
    Mend m = mend(dir, std::string("'") + c.name + "'");
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, c.report);
    EXPECT_TRUE(readFile(dir.file(c.name)) == c.bytes);
    EXPECT_FALSE(fileExists(dir.file(std::string(c.name) + ".BAK")));
  }
}

TEST(Mend, OtherFilesAreRefusedAndLeftAsTheyAre) {
  // Well formed down to its EOF, so it can only be refused for not being the station's own, not
  // for being cut short.
  const std::string other =
      "0\r\nSECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1009\r\n0\r\nENDSEC\r\n0\r\nEOF\r\n";
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    // Searched for anywhere in the message. For the half header this needs the header to be longer
    // than the 700 bytes kept; a shorter one would leave the cut among the records and turn the
    // refusal into a mend.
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
    // This file could be mended but for the backup planted next to it, so the refusal shows that
    // an earlier backup is not overwritten.
    const bool backupInTheWay = std::string(c.name) == "g.DXF";
    if (backupInTheWay) writeFile(dir.file("g.DXF.BAK"), "an earlier drawing");
    Mend m = mend(dir, std::string("'") + c.name + "'");
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "");
    // rfind with position 0 can match only at the start, so this asks that the message begins with
    // the program and file name.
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
  // Compared whole: a missing file gets the platform's message and the system's reason, without
  // the "not mended" wording of the refusals above.
  EXPECT_EQ(m.err, "パスが見つかりません(ERR=76)\nmissing.DXF: No such file or directory\n");
}

// ---------------------------------------------------------------------------
// The two files of one drawing after a kill: each may hold elements the
// other lacks. Mended together, both end at the last element both hold.

// A recorded session's two files, taken apart.
struct Pair {
  // The header, records and trailer as checkDxf splits them; these need not match the text records
  // in number.
  testsupport::DxfParts dxf;
  std::vector<std::string> text;  // the text file's records
};

Pair golden(const std::string& name) {
  const std::string dir = std::string(MIRUDAN_SOURCE_DIR) + "/tests/sessions/" + name + ".golden.";
  return {testsupport::checkDxf(readFile(dir + "DXF")), testsupport::checkText(readFile(dir + "TXT")).records};
}

// The first `records` elements of the DXF file with `behind` put after them: a torn piece for a
// damaged input, or kTrailer for the expected result. The caller keeps `records` within the
// recorded count.
std::string dxfOf(const Pair& p, std::size_t records, const std::string& behind = "") {
  std::string s = p.dxf.header;
  for (std::size_t i = 0; i < records; ++i) s += p.dxf.records[i];
  return s + behind;
}

// A text file has no header, so 0 records and nothing behind give an empty file, which is what the
// mend must leave when the DXF file holds its header alone.
std::string textOf(const Pair& p, std::size_t records, const std::string& behind = "") {
  std::string s;
  for (std::size_t i = 0; i < records; ++i) s += p.text[i];
  return s + behind;
}

const std::string kTrailer = " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n";

TEST(MendPair, BothFilesEndAtTheLastElementBothHold) {
  // line_closed: LINE 1-2, LINE 2-3 and the closing LINE 3-1, which has no
  // coordinate record; curve_multipliers: five curves of a LINE, the POINT
  // at its start and the end marker, one coordinate record each.
  const Pair closed = golden("line_closed"), curves = golden("curve_multipliers");
  ASSERT_EQ(closed.dxf.records.size(), 3u);
  ASSERT_EQ(closed.text.size(), 2u);
  ASSERT_EQ(curves.dxf.records.size(), 15u);
  ASSERT_EQ(curves.text.size(), 5u);
  // The DXF and text counts differ because elements take different numbers of DXF records. In the
  // curves drawing each takes three: 6 whole DXF records match 2 coordinate records, and 3
  // coordinate records keep 9 of the 15. In line_closed the closing LINE has no coordinate record,
  // so 3 against 2 is already in step.
  struct Case {
    const char* what;
    const Pair& from;
    std::string dxf, text;
    std::size_t dxfKept, textKept;  // records of each left
    // Built from the recorded sizes where possible. The case of the text file behind doubles the
    // size of record 1, which holds as long as the two LINE records cut there are equally long.
    std::string dxfReport, textReport;  // "" when the file is left as it is
  } cases[] = {
      {"the DXF without its trailer, the closing LINE kept", closed, dxfOf(closed, 3), textOf(closed, 2), 3, 2,
       "3 LINE and 0 POINT records kept, 0 bytes cut, the trailer added", ""},
      {"the text file behind", closed, dxfOf(closed, 3), textOf(closed, 1), 1, 1,
       "1 LINE and 0 POINT records kept, " + std::to_string(closed.dxf.records[1].size() * 2) +
           " bytes cut (2 records zu.TXT does not hold), the trailer added",
       ""},
      {"the DXF file behind", closed, dxfOf(closed, 1, " 0 \r\nLI"), textOf(closed, 2), 1, 1,
       "1 LINE and 0 POINT records kept, 7 bytes cut, the trailer added",
       "1 record kept, " + std::to_string(closed.text[1].size()) + " bytes cut (1 record zu.DXF does not hold)"},
      {"the DXF file's header only", closed, dxfOf(closed, 0), textOf(closed, 2), 0, 0,
       "0 LINE and 0 POINT records kept, 0 bytes cut, the trailer added",
       "0 records kept, " + std::to_string(closed.text[0].size() + closed.text[1].size()) +
           " bytes cut (2 records zu.DXF does not hold)"},
      {"curves: the DXF file behind", curves, dxfOf(curves, 6, " 0 \r\nLINE\r\n 8 \r\n"), textOf(curves, 5), 6, 2,
       "2 LINE and 4 POINT records kept, 16 bytes cut, the trailer added",
       "2 records kept, " + std::to_string(textOf(curves, 5).size() - textOf(curves, 2).size()) +
           " bytes cut (3 records zu.DXF does not hold)"},
      {"curves: the text file behind, half a record", curves, dxfOf(curves, 15, kTrailer),
       textOf(curves, 3, curves.text[3].substr(0, 9)), 9, 3,
       "3 LINE and 6 POINT records kept, " + std::to_string(dxfOf(curves, 15, kTrailer).size() - dxfOf(curves, 9).size()) +
           " bytes cut (6 records zu.TXT does not hold), the trailer added",
       "3 records kept, 9 bytes cut"},
  };
  for (const Case& c : cases) {
    // The bare base name and both orders of the two files must act alike, and the report names the
    // DXF file first each time.
    for (const char* names : {"zu", "zu.DXF zu.TXT", "zu.TXT zu.DXF"}) {
      SCOPED_TRACE(std::string(c.what) + ", --mend " + names);
      TempDir dir;
      writeFile(dir.file("zu.DXF"), c.dxf);
      writeFile(dir.file("zu.TXT"), c.text);
      Mend m = mend(dir, names);
      EXPECT_EQ(m.status, 0) << m.err;
      const std::string records = std::to_string(c.textKept) + (c.textKept == 1 ? " record" : " records");
      const std::string report =
          "zu.DXF: mended: " + c.dxfReport + "; the original is kept as zu.DXF.BAK\n" +
          (c.textReport.empty() ? "zu.TXT: already whole (" + records + ") and in step; nothing changed\n"
                                : "zu.TXT: mended: " + c.textReport + "; the original is kept as zu.TXT.BAK\n");
      EXPECT_EQ(m.out, report);
      EXPECT_TRUE(readFile(dir.file("zu.DXF")) == dxfOf(c.from, c.dxfKept, kTrailer));
      EXPECT_TRUE(readFile(dir.file("zu.TXT")) == textOf(c.from, c.textKept));
      EXPECT_TRUE(readFile(dir.file("zu.DXF.BAK")) == c.dxf);
      // The text file gets a backup only when it is changed itself; mending its partner is no
      // reason for one.
      EXPECT_EQ(fileExists(dir.file("zu.TXT.BAK")), !c.textReport.empty());
      if (!c.textReport.empty()) {
        EXPECT_TRUE(readFile(dir.file("zu.TXT.BAK")) == c.text);
      }
      // Mended, the pair is in step.
      Mend again = mend(dir, "zu");
      // The backups of the first run are still there. They do not stop this run because nothing is
      // left to change, whereas a mend that had to cut would be refused.
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_NE(again.out.find("zu.TXT: already whole (" + records + ") and in step; nothing changed"),
                std::string::npos)
          << again.out;
    }
  }
}

// A chain of one point closed with button 2 has a closing LINE from the
// point to itself and no coordinate record; two presses at one place give a
// segment of no length that has one. Both files of such a drawing are whole
// or are mended back into step, not refused as of two drawings.
TEST(MendPair, AChainOfOnePointClosedOnItself) {
  TempDir run;
  // Two presses at one place, then a third elsewhere: the whole drawing has 3 LINE records against
  // 2 coordinate records. After the cut it is 2 against 1, and that too must pass as in step, with
  // no record dropped for the other file's sake.
  writeFile(run.file("t.rep"), "T,417,152,3\r\nT,100,100,1\r\nT,100,100,1\r\nT,200,100,2\r\n");
  writeFile(run.file("answers"), "zu\n50\n5\n");
  testsupport::shell("cd " + run.path() + " && MIRUDAN_DISPLAY=none MIRUDAN_COM1=replay:t.rep " + MIRUDAN_BINARY +
                     " txt <answers 2>/dev/null");
  const std::string dxf = readFile(run.file("zu.DXF")), text = readFile(run.file("zu.TXT"));
  const testsupport::DxfParts parts = testsupport::checkDxf(dxf);
  ASSERT_EQ(parts.records.size(), 3u) << dxf;
  // The segment of no length, then the one from it.
  const std::string first = " 500  500 \r\n 500  500 \r\n";
  // The presses at 100,100 are written as 500 500. The 24 bytes checked here are also the part
  // that survives the second case: with 3 bytes missing from the end, the rest of the second
  // record goes, text.size() - 3 - 24 bytes.
  ASSERT_EQ(text.substr(0, first.size()), first) << text;
  struct Case {
    const char* what;
    std::string dxf, text;
    std::string expected;  // what --mend says
  } cases[] = {
      {"both whole", dxf, text,
       "zu.DXF: already whole (3 LINE and 0 POINT records) and in step; nothing changed\n"
       "zu.TXT: already whole (2 records) and in step; nothing changed\n"},
      {"both cut in their last record", parts.header + parts.records[0] + parts.records[1] + " 0 \r\nLI",
       text.substr(0, text.size() - 3),
       "zu.DXF: mended: 2 LINE and 0 POINT records kept, 7 bytes cut, the trailer added; the original is kept as "
       "zu.DXF.BAK\n"
       "zu.TXT: mended: 1 record kept, " + std::to_string(text.size() - 3 - first.size()) +
           " bytes cut; the original is kept as zu.TXT.BAK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("zu.DXF"), c.dxf);
    writeFile(dir.file("zu.TXT"), c.text);
    Mend m = mend(dir, "zu");
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, c.expected);
    Mend again = mend(dir, "zu");
    EXPECT_EQ(again.status, 0) << again.err;
    // The searched text runs across the line break, so it is found only if both files are reported
    // unchanged, the DXF file first.
    EXPECT_NE(again.out.find("and in step; nothing changed\nzu.TXT: already whole"), std::string::npos) << again.out;
  }
}

// A pair is mended together or not at all: a reason against one file must leave the other
// untouched too, even where that one could be mended alone.
TEST(MendPair, FilesOfDifferentDrawingsAndBackupsInTheWayAreRefused) {
  const Pair closed = golden("line_closed"), curves = golden("curve_multipliers");
  struct Case {
    const char* what;
    std::string dxf, text, bak;  // bak: zu.TXT.BAK before the mend, when not ""
    const char* reason;
  } cases[] = {
      {"another drawing's text file", dxfOf(closed, 3), textOf(curves, 5), "",
       "zu.DXF: not mended: its record 1 is not the element the coordinate text file holds there"},
      {"a text file of another program", dxfOf(closed, 3), "1 2\n3 4\n", "",
       "zu.TXT: not mended: not a coordinate text file of mirudan"},
      {"the text file's backup in the way", dxfOf(closed, 1), textOf(closed, 2), "an earlier text",
       "zu.TXT: not mended: zu.TXT.BAK exists; move it away first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("zu.DXF"), c.dxf);
    writeFile(dir.file("zu.TXT"), c.text);
    if (!c.bak.empty()) writeFile(dir.file("zu.TXT.BAK"), c.bak);
    Mend m = mend(dir, "zu");
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "");
    // A test for a beginning that prints the whole message on failure: the expected string is the
    // prefix plus whatever m.err holds after it. The 9 is the length of "mirudan: ", and std::min
    // keeps substr from throwing when the message is shorter than the prefix.
    EXPECT_EQ(m.err, std::string("mirudan: ") + c.reason + m.err.substr(std::min(m.err.size(), 9 + std::strlen(c.reason))))
        << m.err;
    EXPECT_NE(m.err.find("both files are left as they are"), std::string::npos) << m.err;
    EXPECT_TRUE(readFile(dir.file("zu.DXF")) == c.dxf);
    EXPECT_TRUE(readFile(dir.file("zu.TXT")) == c.text);
    EXPECT_FALSE(fileExists(dir.file("zu.DXF.BAK")));
    // Where no backup was planted, c.bak is empty and an absent or empty file is what is expected;
    // the planted one must keep its old text.
    EXPECT_EQ(readFile(dir.file("zu.TXT.BAK")), c.bak);
  }
}

// ---------------------------------------------------------------------------
// A text file whose lines are not the station's record form, however it
// ends, is refused, never emptied.

TEST(Mend, TextFilesNotOfTheStationAreRefused) {
  const std::string prose = "Dear reader,\nthis is a letter.\n";
  std::string binary = "\x89PNG\r\n\x1a\n";
  binary += std::string(40, '\x01');
  // The limits of what counts as a torn end. Trailing zero bytes are cut elsewhere, but a single
  // byte behind them refuses the file, and good records followed by letters are refused, not cut
  // back to the records.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"numbers with LF line ends", "1 2\n3 4\n"},
      {"prose", prose},
      {"binary", binary},
      {"the station's lines, then other bytes cut short", session().txt + "hello"},
      {"a line longer than any the station writes", std::string(4000, '1')},
      {"bytes behind zero bytes", session().txt + std::string(100, '\0') + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("a.TXT"), c.bytes);
    Mend m = mend(dir, "a.TXT");
    EXPECT_EQ(m.status, 1) << m.out;
    EXPECT_NE(m.err.find("a.TXT: not mended: not a coordinate text file of mirudan"), std::string::npos) << m.err;
    EXPECT_TRUE(readFile(dir.file("a.TXT")) == c.bytes);
    EXPECT_FALSE(fileExists(dir.file("a.TXT.BAK")));
  }
}

// ---------------------------------------------------------------------------
// What the mend is given: a file far larger than the memory it may use, a
// symbolic link, a FIFO.

TEST(Mend, LargeFileIsMendedInLittleMemory) {
  // 64 MiB of records and half of one, mended with at most 32 MiB of data
  // memory (the program needs some 16 MiB of it to start).
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory is more than the limit";
#endif
  TempDir dir;
  // The inner find gives the end of the first line, the outer one the end of the second, so this
  // is the first record with both its line ends.
  const std::string& record = session().txt.substr(0, session().txt.find("\r\n", session().txt.find("\r\n") + 2) + 2);
  {
    // Filled with whole records until it has at least 1 MiB, so 64 copies still end at a record
    // end and the 3 bytes of " 12" are the only thing to cut.
    std::string block;
    while (block.size() < (1u << 20)) block += record;
    FILE* f = std::fopen(dir.file("big.TXT").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fputs(" 12", f);
    std::fclose(f);
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("big.TXT").c_str(), &st), 0);
  // The limit is in KiB, 32768 being 32 MiB, and holds only for this shell and the program it
  // starts. The file is twice that size, so a mend that read it all into memory would fail.
  testsupport::ShellResult r = testsupport::shell("cd " + dir.path() + " && ulimit -d 32768 && " + MIRUDAN_BINARY +
                                                  " --mend big.TXT 2>stderr");
  EXPECT_EQ(r.status, 0) << readFile(dir.file("stderr"));
  EXPECT_NE(r.out.find(", 3 bytes cut; the original is kept as big.TXT.BAK"), std::string::npos) << r.out;
  struct stat mended {};
  ASSERT_EQ(::stat(dir.file("big.TXT").c_str(), &mended), 0);
  EXPECT_EQ(mended.st_size, st.st_size - 3);
}

// A mend that put a new file in the place of the name it was given would turn the link into a
// plain file and leave the real drawing torn. The mode is set to 0640 explicitly so that a default
// mode on the mended file would show.
TEST(Mend, TheFileALinkLeadsToIsMendedWithItsMode) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
  const std::string cut = recordsUpTo(1) + " 0 \r\nLI";
  writeFile(dir.file("real/plan.DXF"), cut);
  ASSERT_EQ(::chmod(dir.file("real/plan.DXF").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real/plan.DXF", dir.file("plan.DXF").c_str()), 0);
  Mend m = mend(dir, "plan.DXF");
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_NE(m.out.find("plan.DXF: mended: "), std::string::npos) << m.out;
  struct stat link {}, target {};
  ASSERT_EQ(::lstat(dir.file("plan.DXF").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays a link";
  ASSERT_EQ(::stat(dir.file("real/plan.DXF").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0640u);
  EXPECT_TRUE(readFile(dir.file("real/plan.DXF")) == recordsUpTo(1) + kTrailer);
  // The backup lies beside the real file, not beside the link.
  EXPECT_TRUE(readFile(dir.file("real/plan.DXF.BAK")) == cut);
}

// Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. The
// child is therefore started directly with a limit of 5 seconds, so a mend that waits fails the
// test and does not hang it.
TEST(Mend, AFifoIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe.DXF").c_str(), 0600), 0);
  testsupport::ChildStart start;
  start.argv = {MIRUDAN_BINARY, "--mend", "pipe.DXF"};
  start.env = testsupport::childEnvironment({});
  start.dir = dir.path();
  start.in = "/dev/null";
  start.out = dir.file("stdout");
  start.err = dir.file("stderr");
  const testsupport::ChildEnd end = testsupport::waitChild(testsupport::startChild(start), std::chrono::seconds(5));
  EXPECT_FALSE(end.timedOut) << "the mend waited for the FIFO's other end";
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(readFile(dir.file("stderr")), "ファイル名が正しくありません(ERR=64)\npipe.DXF: not a regular file (a FIFO)\n");
}

}  // namespace
}  // namespace mirudan
