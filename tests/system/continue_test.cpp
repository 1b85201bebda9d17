// Taking a drawing up another day (mirudan --continue NAME) through the real
// binary: two sittings give the bytes of one, the refusals leave the files
// as they are, the files before are kept as .BAK, and a run killed while it
// goes on leaves whole records.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dxf_check.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

struct Ran {
  testsupport::ChildEnd end;
  std::string err;
};

// mirudan with `args` in `dir`, the tablet a replay of `records` (CR LF
// each), the answers on standard input.
Ran runMirudan(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& records,
               const std::string& answers, std::vector<std::string> env = {}) {
  std::string replay;
  for (const std::string& r : records) replay += r + "\r\n";
  writeFile(dir.file("tablet.rep"), replay);
  writeFile(dir.file("answers"), answers);
  env.push_back("MIRUDAN_DISPLAY=none");
  env.push_back("MIRUDAN_COM1=replay:" + dir.file("tablet.rep"));
  testsupport::ChildStart start;
  start.argv = {MIRUDAN_BINARY};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.env = testsupport::childEnvironment(env);
  start.dir = dir.path();
  start.in = dir.file("answers");
  start.out = dir.file("out");
  start.err = dir.file("err");
  Ran r;
  r.end = testsupport::waitChild(testsupport::startChild(start), std::chrono::seconds(30));
  r.err = readFile(dir.file("err"));
  fs::remove(dir.file("tablet.rep"));
  return r;
}

// A session whose "|" marks the places where it is between elements in
// line mode: a closed outline, an open chain, points on both layers (an
// unexpected code keeps the layer), a curve at multiplier 0.5, a chain ended
// by button 3, a point, a curve started by unexpected codes (the multiplier
// and the differences carry over from the first curve), a last chain.
const std::vector<std::string> kSession = {
    "|",
    "T,1000,1000,1", "T,2000,1000,1", "T,1500,2500,3",
    "|",
    "T,1200,1200,1", "T,1800,1300,2",
    "|",
    "T,0,0,4", "T,100,200,2", "T,150,250,7", "T,0,0,4",
    "T,0,0,1", "T,100,100,2", "T,160,100,1", "T,230,130,1", "T,200,180,1", "T,200,180,0", "T,0,0,4",
    "|",
    "T,3000,3000,1", "T,3500,3000,1", "T,3500,3600,4",
    "T,50,50,1", "T,0,0,4",
    "T,0,0,5", "T,400,400,5", "T,460,420,1", "T,530,400,1", "T,520,380,1", "T,520,380,0", "T,0,0,4",
    "|",
    "T,10,10,1", "T,20,10,2", "T,900,900,1", "T,950,990,3",
    "|",
};

std::vector<std::string> recordsOf(std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < to; ++i) {
    if (kSession[i] != "|") out.push_back(kSession[i]);
  }
  return out;
}

std::vector<std::size_t> splits() {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < kSession.size(); ++i) {
    if (kSession[i] == "|") at.push_back(i);
  }
  return at;
}

// A calibration that turns and stretches the sheet.
constexpr const char* kCalibration =
    "mirudan-calibration 1\nmodel affine\n"
    "point 0 0 20 -30\npoint 1000 0 1270 -92.5\npoint 0 1000 145 1470\n"
    "transform 1.25 0.125 20 -0.0625 1.5 -30 0 0 1\n";

TEST(Continue, TwoSittingsGiveTheBytesOfOne) {
  struct Way {
    const char* what;
    std::vector<std::string> word;  // the first run's command tail
    bool calibrated;
    const char* name;  // as --continue is given it
  } ways[] = {
      {"with the text file", {"txt"}, false, "zu"},
      {"without it", {}, false, "zu.DXF"},
      {"with a calibration", {"txt"}, true, "zu.dxf"},
  };
  for (const Way& w : ways) {
    TempDir one;
    std::vector<std::string> env;
    if (w.calibrated) {
      writeFile(one.file("sheet.cal"), kCalibration);
      env.push_back("MIRUDAN_CALIBRATION=sheet.cal");
    }
    Ran all = runMirudan(one, w.word, recordsOf(0, kSession.size()), "zu\n50\n2.5\n", env);
    ASSERT_EQ(all.end.code, 0) << all.err;
    const std::string dxf = readFile(one.file("zu.DXF"));
    const std::string txt = w.word.empty() ? "" : readFile(one.file("zu.TXT"));
    ASSERT_TRUE(testsupport::checkDxf(dxf).trailer);
    for (std::size_t at : splits()) {
      const std::string what = std::string(w.what) + ", split before record " + std::to_string(at);
      TempDir two;
      if (w.calibrated) writeFile(two.file("sheet.cal"), kCalibration);
      Ran first = runMirudan(two, w.word, recordsOf(0, at), "zu\n50\n2.5\n", env);
      ASSERT_EQ(first.end.code, 0) << what << ": " << first.err;
      // Nothing is asked and no calibration is named: the settings file
      // holds them.
      Ran second = runMirudan(two, {"--continue", w.name}, recordsOf(at, kSession.size()), "");
      ASSERT_EQ(second.end.code, 0) << what << ": " << second.err;
      EXPECT_EQ(readFile(two.file("zu.DXF")), dxf) << what;
      if (!w.word.empty()) {
        EXPECT_EQ(readFile(two.file("zu.TXT")), txt) << what;
      }
      EXPECT_FALSE(fs::exists(two.file("zu.TXT")) && w.word.empty()) << what;
    }
  }
  // The calibration reached the files: they differ from those made without.
  TempDir plain, calibrated;
  writeFile(calibrated.file("sheet.cal"), kCalibration);
  runMirudan(plain, {}, recordsOf(0, kSession.size()), "zu\n50\n2.5\n");
  runMirudan(calibrated, {}, recordsOf(0, kSession.size()), "zu\n50\n2.5\n", {"MIRUDAN_CALIBRATION=sheet.cal"});
  EXPECT_NE(readFile(plain.file("zu.DXF")), readFile(calibrated.file("zu.DXF")));
}

TEST(Continue, TheFilesBeforeAreKeptAsBackups) {
  TempDir dir;
  ASSERT_EQ(runMirudan(dir, {"txt"}, recordsOf(0, 7), "zu\n50\n5\n").end.code, 0);
  const std::string dxf = readFile(dir.file("zu.DXF"));
  const std::string txt = readFile(dir.file("zu.TXT"));
  Ran r = runMirudan(dir, {"--continue", "zu"}, recordsOf(7, 20), "");
  ASSERT_EQ(r.end.code, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("zu.DXF.BAK")), dxf);
  EXPECT_EQ(readFile(dir.file("zu.TXT.BAK")), txt);
  EXPECT_NE(r.err.find("kept as zu.DXF.BAK"), std::string::npos) << r.err;
  // The new drawing starts with the old one, trailer aside.
  const std::string now = readFile(dir.file("zu.DXF"));
  EXPECT_EQ(now.compare(0, dxf.size() - 23, dxf, 0, dxf.size() - 23), 0);
  EXPECT_GT(now.size(), dxf.size());
}

TEST(Continue, RefusesWhatItCannotTakeUp) {
  const std::string other = "0\r\nSECTION\r\n2\r\nENTITIES\r\n0\r\nLINE\r\n0\r\nENDSEC\r\n0\r\nEOF\r\n";
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    std::string says;
  } cases[] = {
      {"no drawing", [](const TempDir&) {}, "zu.DXF: there is no such drawing"},
      {"another program's DXF", [&](const TempDir& d) { writeFile(d.file("zu.DXF"), other); },
       "zu.DXF: not a drawing of this station"},
      {"a drawing without its trailer",
       [](const TempDir& d) {
         runMirudan(d, {}, recordsOf(0, 7), "zu\n50\n5\n");
         std::string dxf = readFile(d.file("zu.DXF"));
         writeFile(d.file("zu.DXF"), dxf.substr(0, dxf.size() - 23));
       },
       "mend it first: mirudan --mend zu"},
      {"a settings file of something else",
       [](const TempDir& d) {
         runMirudan(d, {}, recordsOf(0, 7), "zu\n50\n5\n");
         writeFile(d.file("zu.mirudan"), "[settings]\nscale=50\n");
       },
       "zu.mirudan: it is not a settings file of this station"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir);
    const std::string before = fs::exists(dir.file("zu.DXF")) ? readFile(dir.file("zu.DXF")) : "";
    Ran r = runMirudan(dir, {"--continue", "zu"}, recordsOf(7, 20), "");
    EXPECT_EQ(r.end.code, 1) << c.what;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    if (!before.empty()) {
      EXPECT_EQ(readFile(dir.file("zu.DXF")), before) << c.what << ": left as it was";
    }
    EXPECT_FALSE(fs::exists(dir.file("zu.DXF.BAK"))) << c.what;
  }
}

// A drawing made before the settings file was kept: the scale and the
// interval are asked, and the drawing goes on with them.
TEST(Continue, WithoutItsSettingsFileTheScaleAndIntervalAreAsked) {
  TempDir one, two;
  Ran all = runMirudan(one, {"txt"}, recordsOf(0, kSession.size()), "zu\n50\n2.5\n");
  ASSERT_EQ(all.end.code, 0);
  const std::size_t at = splits()[1];
  ASSERT_EQ(runMirudan(two, {"txt"}, recordsOf(0, at), "zu\n50\n2.5\n").end.code, 0);
  fs::remove(two.file("zu.mirudan"));
  // The first sitting's elements wrote every value the next ones read
  // again (a closed outline before a chain), so the bytes are those of one.
  Ran second = runMirudan(two, {"--continue", "zu"}, recordsOf(at, kSession.size()), "50\n2.5\n");
  ASSERT_EQ(second.end.code, 0) << second.err;
  EXPECT_EQ(readFile(two.file("zu.DXF")), readFile(one.file("zu.DXF")));
  EXPECT_EQ(readFile(two.file("zu.TXT")), readFile(one.file("zu.TXT")));
  // A scale of 0 ends the run with the drawing as it was.
  TempDir three;
  ASSERT_EQ(runMirudan(three, {}, recordsOf(0, at), "zu\n50\n2.5\n").end.code, 0);
  fs::remove(three.file("zu.mirudan"));
  const std::string before = readFile(three.file("zu.DXF"));
  Ran ended = runMirudan(three, {"--continue", "zu"}, recordsOf(at, kSession.size()), "0\n");
  EXPECT_EQ(ended.end.code, 0);
  EXPECT_EQ(readFile(three.file("zu.DXF")), before);
  EXPECT_FALSE(fs::exists(three.file("zu.DXF.BAK")));
}

// Killed while it goes on: the files hold whole records (the DXF file is
// mended back to them), and the settings file still describes them, so the
// drawing can be mended and taken up once more.
TEST(Continue, KilledWhileContinuingLeavesWholeRecords) {
  TempDir dir;
  ASSERT_EQ(runMirudan(dir, {"txt"}, recordsOf(0, 7), "zu\n50\n5\n").end.code, 0);
  // A slow tablet: the second sitting is killed while it waits for more.
  std::string replay = "T,0,0,4\r\n";
  for (int i = 0; i < 400; ++i) replay += "T," + std::to_string(1000 + i) + ",2000,1\r\n";
  writeFile(dir.file("slow.rep"), replay);
  testsupport::ChildStart start;
  start.argv = {MIRUDAN_BINARY, "--continue", "zu"};
  start.env = testsupport::childEnvironment({"MIRUDAN_DISPLAY=none", "MIRUDAN_COM1=replay-paced:" + dir.file("slow.rep")});
  start.dir = dir.path();
  start.in = "/dev/null";
  start.out = dir.file("out");
  start.err = dir.file("err");
  const pid_t pid = testsupport::startChild(start);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(pid, SIGKILL);
  testsupport::waitChild(pid, std::chrono::seconds(10));
  testsupport::DxfParts dxf = testsupport::checkDxf(readFile(dir.file("zu.DXF")));
  EXPECT_TRUE(dxf.problem.empty()) << dxf.problem;
  EXPECT_FALSE(dxf.trailer);
  EXPECT_GT(dxf.records.size(), 5u) << "points of the second sitting reached the file";
  // Mended (the backups of yesterday's files moved away first, as the mend
  // asks), it is taken up once more, its settings file describing every
  // point that reached the file.
  fs::remove(dir.file("zu.DXF.BAK"));
  fs::remove(dir.file("zu.TXT.BAK"));
  EXPECT_EQ(testsupport::shell(std::string("cd ") + dir.path() + " && " + MIRUDAN_BINARY + " --mend zu").status, 0);
  Ran again = runMirudan(dir, {"--continue", "zu"}, {"T,10,10,1", "T,20,10,2"}, "");
  EXPECT_EQ(again.end.code, 0) << again.err;
  EXPECT_EQ(again.err.find("does not describe"), std::string::npos) << again.err;
  testsupport::DxfParts after = testsupport::checkDxf(readFile(dir.file("zu.DXF")));
  EXPECT_TRUE(after.trailer);
  EXPECT_EQ(after.records.size(), dxf.records.size() + 1) << "the chain's LINE added";
}

// A drawing whose files hold records after the last element its settings
// file describes (the file's last lines lost): BACKSPACE reaches none of the
// earlier elements, since taking the last one back would cut those records
// off with it.
TEST(Continue, RecordsTheSettingsFileDoesNotDescribeStay) {
  TempDir dir;
  // A closed outline, then a point.
  Ran first = runMirudan(dir, {"txt"}, {"T,1000,1000,1", "T,2000,1000,1", "T,2000,2000,3", "T,0,0,4", "T,4000,4000,1"},
                         "zu\n50\n2.5\n");
  ASSERT_EQ(first.end.code, 0) << first.err;
  const std::vector<std::string> before = testsupport::checkDxf(readFile(dir.file("zu.DXF"))).records;
  ASSERT_EQ(before.size(), 4u);
  // The point's line and the last values go from the settings file.
  std::string settings;
  std::istringstream lines(readFile(dir.file("zu.mirudan")));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("element point", 0) != 0 && line.rfind("state", 0) != 0) settings += line + "\n";
  }
  writeFile(dir.file("zu.mirudan"), settings);
  // Two BACKSPACEs before the first record, then an open chain.
  Ran second = runMirudan(dir, {"--continue", "zu"}, {"T,5000,5000,1", "T,5500,5000,2"}, "\x7f\x7f");
  ASSERT_EQ(second.end.code, 0) << second.err;
  EXPECT_NE(second.err.find("does not describe"), std::string::npos) << second.err;
  const std::vector<std::string> after = testsupport::checkDxf(readFile(dir.file("zu.DXF"))).records;
  ASSERT_EQ(after.size(), before.size() + 1) << second.err;
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "the earlier records as they were";
}

}  // namespace
}  // namespace mirudan
