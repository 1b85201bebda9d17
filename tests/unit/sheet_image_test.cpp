#include "platform/sheet/sheet_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/memory_sheet.h"

namespace mirudan::platform {
namespace {

TEST(SheetMapping, ScanPositionsToTabletUnits) {
  struct Case {
    double dpi;
    std::int64_t height;
    double u, v;
    double x, y;  // tablet units
  };
  const Case cases[] = {
      {254, 1000, 0, 1000, 0, 0},          // the lower-left corner is the origin
      {254, 1000, 0, 0, 0, 1000},          // the top-left corner: 100 mm up
      {254, 1000, 10.5, 999.25, 10.5, 0.75},  // 254 dpi: one pixel is 0.1 mm
      {600, 7016, 300, 6416, 127, 254},    // half an inch right, an inch up
      {300, 3508, 0.001, 3508, 0.001 / 300.0 * 254, 0},  // a thousandth of a pixel
  };
  for (const Case& c : cases) {
    const SheetMapping m{c.dpi, 5000, c.height};
    EXPECT_NEAR(m.unitsX(c.u), c.x, 1e-9) << c.u;
    EXPECT_NEAR(m.unitsY(c.v), c.y, 1e-9) << c.v;
    EXPECT_NEAR(m.scanU(m.unitsX(c.u)), c.u, 1e-9) << c.u;
    EXPECT_NEAR(m.scanV(m.unitsY(c.v)), c.v, 1e-9) << c.v;
  }
}

TEST(SheetMapping, OnlyPositionsOnTheScanAreOnTheSheet) {
  const SheetMapping m{300, 100, 50};
  EXPECT_TRUE(m.onSheet(0, 0));
  EXPECT_TRUE(m.onSheet(99.999, 49.999));
  EXPECT_FALSE(m.onSheet(100, 10));
  EXPECT_FALSE(m.onSheet(10, 50));
  EXPECT_FALSE(m.onSheet(-0.001, 10));
  EXPECT_FALSE(m.onSheet(10, -0.001));
}

TEST(MemorySheet, ReadsWindowsAndReducesByArea) {
  testsupport::MemorySheet sheet(8, 4, 100);
  sheet.fill({0, 0, 4, 4}, 0);  // left half black
  std::vector<std::uint8_t> grey(3 * 2);
  sheet.readGrey({3, 1, 3, 2}, grey);
  EXPECT_EQ(grey, (std::vector<std::uint8_t>{0, 255, 255, 0, 255, 255}));

  std::vector<std::uint8_t> reduced(2 * 1);
  sheet.readReduced({0, 0, 8, 4}, 2, 1, reduced);
  EXPECT_EQ(reduced, (std::vector<std::uint8_t>{0, 255}));
  std::vector<std::uint8_t> mixed(1);
  sheet.readReduced({2, 0, 4, 4}, 1, 1, mixed);
  EXPECT_EQ(mixed[0], 128);  // half black, half white
  EXPECT_EQ(sheet.greyReads(), 1);
  EXPECT_EQ(sheet.reducedReads(), 2);
}

}  // namespace
}  // namespace mirudan::platform
