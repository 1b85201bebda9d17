// The maps module (mirudan-maps.so) is loaded only by a run that uses a scan,
// a coordinate system or a GeoPackage: a program without it still runs a
// tablet, and one that needs it and cannot load it stops with one line
// before anything is asked or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

// The program copied alone into `dir`, and the module beside it as `module`
// says: "" none, else the module file's bytes.
std::string programAlone(const TempDir& dir, const std::string& module) {
  const std::string bin = dir.file("mirudan");
  fs::copy_file(MIRUDAN_BINARY, bin);
  if (!module.empty()) testsupport::writeFile(dir.file("mirudan-maps.so"), module);
  return bin;
}

TEST(MapsModule, ATabletRunNeedsNoModule) {
  TempDir dir;
  const std::string bin = programAlone(dir, "");
  ShellResult r = shell("cd '" + dir.path() + "' && printf 'ex\\n100\\n5\\n' | MIRUDAN_DISPLAY=none MIRUDAN_COM1=replay:'" +
                        kExamples + "/outline.rec' '" + bin + "' txt 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  testsupport::DxfParts dxf = testsupport::checkDxf(readFile(dir.file("ex.DXF")));
  EXPECT_EQ(dxf.problem, "");
  EXPECT_TRUE(dxf.trailer);
}

TEST(MapsModule, AScanOrAMapWithoutTheModuleStopsBeforeTheQuestions) {
  struct Case {
    const char* name;
    const char* module;  // the file beside the program
    const char* run;     // settings and arguments
    const char* told;    // in the one line
  };
  const std::string scan = "MIRUDAN_COM1=scan:'" + kExamples + "/house.png' MIRUDAN_POINTER='" + kExamples +
                           "/house.pointer' ";
  const Case cases[] = {
      {"missing, scan", "", "SCAN", "mirudan-maps.so is neither beside the program nor in"},
      {"not a module, scan", "not an ELF file\n", "SCAN", "mirudan-maps.so"},
      {"missing, GeoPackage", "",
       "MIRUDAN_COM1=replay:'" MIRUDAN_SOURCE_DIR "/examples/outline.rec' MIRUDAN_EXPORT=gpkg PROGRAM txt",
       "the scans and maps module cannot be loaded"},
      {"missing, --export", "", "PROGRAM --export ex.gpkg geojson", "the scans and maps module cannot be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string bin = programAlone(dir, c.module);
    std::string run = c.run;
    if (run == "SCAN") run = scan + "PROGRAM txt";
    run.replace(run.find("PROGRAM"), 7, "'" + bin + "'");
    ShellResult r = shell("cd '" + dir.path() + "' && printf 'ex\\n1\\n5\\n' | MIRUDAN_DISPLAY=none " + run +
                          " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.told), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    EXPECT_FALSE(fs::exists(dir.file("ex.DXF")));
  }
}

}  // namespace
}  // namespace mirudan
