// The DXF files as common readers see them: ezdxf and GDAL's ogrinfo open the
// bytes as written and read back every entity with its layer (blanks kept),
// colour and coordinates.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "output/drawing_output.h"
#include "platform/system/key_trap.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan::output {
namespace {

// Each test starts from two freshly written drawings in its own temporary directory, one without
// elements and one with a LINE and three POINTs. An outside reader is then run on both through the
// shell, and its exit status and printed text are compared with what was drawn. A reader that is
// not installed skips its test instead of failing it.
class DxfReaders : public ::testing::Test {
 protected:
  testsupport::TempDir dir;

  // A run without elements, and one with LINE and POINT records.
  void SetUp() override {
    platform::KeyTrap trap;
    auto fs = platform::makePosixFileSystem(trap);
    DrawingOutput empty(*fs);
    empty.open(dir.file("EMPTY"), false, 100.0f);
    empty.finish();

    DrawingOutput out(*fs);
    out.open(dir.file("DRAW"), true, 50.0f);
    // 12345678 fits a float exactly, yet both readers are expected to give 12345680: the file's
    // text carries seven significant digits.
    out.dxf().line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 1234.5f, .y1 = -678, .x2 = 12345678.0f, .y2 = 700});
    // Selectors 0 and 2 are both expected on layer " 0-0" and 1 on "ADD.LINE"; the differing
    // colours tell the two " 0-0" points apart.
    out.dxf().point({.selector = 0, .colour = 1, .x = -12.5f, .y = 40});
    out.dxf().point({.selector = 1, .colour = 2, .x = 0.5f, .y = 0.00000012f});
    out.dxf().point({.selector = 2, .colour = 3, .x = 100, .y = 200});
    out.finish();
  }
};

TEST_F(DxfReaders, Ezdxf) {
  const std::string py = testsupport::python3();
  if (testsupport::shell(py + " -c 'import ezdxf' 2>/dev/null").status != 0) {
    GTEST_SKIP() << "ezdxf is not available to " << py << " (install python3-ezdxf)";
  }
  const std::string script = std::string(MIRUDAN_SOURCE_DIR) + "/tests/readers/read_dxf.py";
  testsupport::ShellResult empty = testsupport::shell(py + " " + script + " " + dir.file("EMPTY.DXF") + " 2>&1");
  EXPECT_EQ(empty.status, 0) << empty.out;
  // Standard error is merged in, so a mere warning from the reader fails this too.
  EXPECT_EQ(empty.out, "");

  testsupport::ShellResult draw = testsupport::shell(py + " " + script + " " + dir.file("DRAW.DXF") + " 2>&1");
  EXPECT_EQ(draw.status, 0) << draw.out;
  // The whole output is compared, so an extra, missing or reordered entity fails; the brackets
  // make the layer's blanks visible.
  EXPECT_EQ(draw.out,
            "LINE|[ 0 ]|1|1234.5|-678.0|12345680.0|700.0\n"
            "POINT|[ 0-0]|1|-12.5|40.0\n"
            "POINT|[ADD.LINE]|2|0.5|1.2e-07\n"
            "POINT|[ 0-0]|3|100.0|200.0\n");
}

TEST_F(DxfReaders, Ogrinfo) {
  if (testsupport::shell("command -v ogrinfo >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "ogrinfo is not installed (install gdal-bin)";
  }
  testsupport::ShellResult empty = testsupport::shell("ogrinfo -al " + dir.file("EMPTY.DXF") + " 2>&1");
  EXPECT_EQ(empty.status, 0) << empty.out;
  EXPECT_NE(empty.out.find("Feature Count: 0"), std::string::npos) << empty.out;

  testsupport::ShellResult draw = testsupport::shell("ogrinfo -al " + dir.file("DRAW.DXF") + " 2>/dev/null");
  EXPECT_EQ(draw.status, 0) << draw.out;
  EXPECT_NE(draw.out.find("Feature Count: 4"), std::string::npos) << draw.out;
  // Each feature as layer, colour (the style's pen) and geometry, in order.
  const char* expected[] = {
      "Layer (String) =  0 \n", "Style = PEN(c:#ff0000)\n", "LINESTRING (1234.5 -678,12345680 700)\n",
      "Layer (String) =  0-0\n", "Style = PEN(c:#ff0000)\n", "POINT (-12.5 40.0)\n",
      "Layer (String) = ADD.LINE\n", "Style = PEN(c:#ffff00)\n", "POINT (0.5 0.00000012)\n",
      "Layer (String) =  0-0\n", "Style = PEN(c:#00ff00)\n", "POINT (100 200)\n",
  };
  // The search only moves forward, which enforces the order and keeps the second " 0-0" from
  // matching the first.
  std::size_t at = 0;
  for (const char* e : expected) {
    std::size_t found = draw.out.find(e, at);
    // Must stop the test here: npos + 1 wraps to 0, and the search would start over from the
    // beginning.
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << e << draw.out;
    at = found + 1;
  }
}

}  // namespace
}  // namespace mirudan::output
