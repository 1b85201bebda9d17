// The recorded tablet streams in examples/, replayed into the real program as
// examples/README.md says, so that they keep drawing what it promises.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/dxf_check.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::shell;
using testsupport::ShellResult;
using testsupport::TempDir;

const std::string kExamples = std::string(MIRUDAN_SOURCE_DIR) + "/examples";

struct Example {
  const char* file;
  std::map<std::string, int> entities;  // "TYPE layer" -> how many records
};

const std::vector<Example> kCases = {
    // a closed outline of five segments and an open polyline of three
    {"outline.rec", {{"LINE 0", 8}}},
    // Z and 2 on "0-0", 1 on "ADD.LINE"
    {"points.rec", {{"POINT 0-0", 7}, {"POINT ADD.LINE", 6}}},
    // a segment per kept vertex, a marker at each segment's start and at the end
    {"curve.rec", {{"LINE 0", 105}, {"POINT ADD.LINE", 106}}},
};

// A record's entity type and layer name: its second and fourth lines.
std::string kindOf(const std::string& record) {
  std::vector<std::string> ls;
  for (std::size_t at = 0; ls.size() < 4;) {
    std::size_t end = record.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string l = record.substr(at, end - at);
    ls.push_back(l.substr(l.find_first_not_of(' ') == std::string::npos ? 0 : l.find_first_not_of(' ')));
    at = end + 2;
  }
  if (ls.size() < 4) return "?";
  while (!ls[3].empty() && ls[3].back() == ' ') ls[3].pop_back();
  return ls[1] + " " + ls[3];
}

TEST(Examples, EachReplaysToAWholeDrawing) {
  for (const Example& e : kCases) {
    SCOPED_TRACE(e.file);
    TempDir dir;
    ShellResult r = shell("cd '" + dir.path() + "' && printf 'ex\\n100\\n5\\n' | MIRUDAN_DISPLAY=none MIRUDAN_COM1=replay:'" +
                          kExamples + "/" + e.file + "' '" + MIRUDAN_BINARY + "' txt 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    testsupport::DxfParts dxf = testsupport::checkDxf(readFile(dir.file("ex.DXF")));
    EXPECT_EQ(dxf.problem, "");
    EXPECT_TRUE(dxf.trailer);
    std::map<std::string, int> entities;
    for (const std::string& record : dxf.records) ++entities[kindOf(record)];
    EXPECT_EQ(entities, e.entities);
    testsupport::TextParts text = testsupport::checkText(readFile(dir.file("ex.TXT")));
    EXPECT_EQ(text.problem, "");
  }
}

// The example scan and its pointer file are what the project's drawing tool
// makes, and traced they give the drawing examples/README.md promises.
TEST(Examples, TheScanIsDrawnByTheProjectAndTracesTheHouse) {
  TempDir dir;
  ShellResult drawn = shell("'" + std::string(MIRUDAN_EXAMPLE_SCAN) + "' '" + dir.path() + "' 2>&1");
  ASSERT_EQ(drawn.status, 0) << drawn.out;
  for (const char* name : {"house.png", "house.pointer"}) {
    EXPECT_EQ(readFile(dir.file(name)), readFile(kExamples + "/" + name))
        << name << " differs from what mirudan_example_scan draws";
  }
  ShellResult r = shell("cd '" + dir.path() + "' && printf 'ex\\n1\\n5\\n' | MIRUDAN_DISPLAY=none MIRUDAN_COM1=scan:'" +
                        kExamples + "/house.png' MIRUDAN_POINTER='" + kExamples + "/house.pointer' '" +
                        MIRUDAN_BINARY + "' txt 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  testsupport::DxfParts dxf = testsupport::checkDxf(readFile(dir.file("ex.DXF")));
  EXPECT_EQ(dxf.problem, "");
  EXPECT_TRUE(dxf.trailer);
  std::map<std::string, int> entities;
  for (const std::string& record : dxf.records) ++entities[kindOf(record)];
  // the house's five sides and the path's 20 segments; the three trees, and
  // the path's markers
  const std::map<std::string, int> expected = {{"LINE 0", 25}, {"POINT 0-0", 3}, {"POINT ADD.LINE", 20}};
  EXPECT_EQ(entities, expected);
}

// Every stream in examples/ is in the table above and named in its README,
// so a new one cannot go untried or unexplained.
TEST(Examples, EveryStreamIsCheckedAndDocumented) {
  std::set<std::string> checked;
  for (const Example& e : kCases) checked.insert(e.file);
  const std::string readme = readFile(kExamples + "/README.md");
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".rec") continue;
    EXPECT_TRUE(checked.count(name)) << name << " is not replayed by this test";
    EXPECT_NE(readme.find("examples/" + name), std::string::npos) << name << " is not in examples/README.md";
  }
}

}  // namespace
}  // namespace mirudan
