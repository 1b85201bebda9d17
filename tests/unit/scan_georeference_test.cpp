// What a scan file says of its place on the ground: the geotransform and the
// system of GeoTIFFs and of .aux.xml files, nothing for a scan without them,
// a refusal for a system in degrees; and the transform from tablet
// millimetres to ground millimetres at the drawing's scale.
#include "geo/scan_georeference.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <array>
#include <ostream>
#include <string>

#include "support/temp_dir.h"

namespace mirudan {
namespace {

using GeoTransform = std::array<double, 6>;

// A small grey GeoTIFF with the geotransform and the system (0: none;
// no geotransform when `gt` is null).
std::string makeTiff(const testsupport::TempDir& dir, const std::string& name, const GeoTransform* gt, int epsg) {
  GDALAllRegister();
  const std::string path = dir.file(name);
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 40, 30, 1, GDT_Byte, nullptr);
  EXPECT_NE(ds, nullptr);
  if (gt != nullptr) {
    GeoTransform copy = *gt;
    GDALSetGeoTransform(ds, copy.data());
  }
  if (epsg != 0) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, epsg);
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
  }
  GDALClose(ds);
  return path;
}

struct ReadCase {
  const char* name;
  bool mapped;       // the file has a geotransform
  int epsg;          // its system, or 0
  bool expectRef;    // a georeference is read
  bool expectWhy;    // with a line saying why it is not used
  const char* system;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ScanGeoreferenceRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ScanGeoreferenceRead, TakesWhatTheFileStates) {
  const ReadCase& c = GetParam();
  testsupport::TempDir dir;
  const GeoTransform gt{1000, 0.5, 0, 2000, 0, -0.5};
  const std::string path = makeTiff(dir, "scan.tif", c.mapped ? &gt : nullptr, c.epsg);
  std::string why;
  std::optional<geo::ScanGeoreference> ref = geo::readScanGeoreference(path, why);
  EXPECT_EQ(ref.has_value(), c.expectRef);
  EXPECT_EQ(!why.empty(), c.expectWhy) << why;
  if (ref) {
    EXPECT_EQ(ref->geoTransform, gt);
    EXPECT_EQ(ref->name, c.system);
    EXPECT_EQ(ref->wkt.empty(), c.epsg == 0);
  }
  // Reading writes nothing beside the scan.
  EXPECT_FALSE(testsupport::fileExists(path + ".aux.xml"));
}

INSTANTIATE_TEST_SUITE_P(Files, ScanGeoreferenceRead,
                         ::testing::Values(ReadCase{"projected", true, 6677, true, false, "EPSG:6677"},
                                           ReadCase{"no_system", true, 0, true, false, ""},
                                           ReadCase{"geographic", true, 4326, false, true, ""},
                                           ReadCase{"plain", false, 0, false, false, ""}),
                         [](const auto& readCase) { return std::string(readCase.param.name); });

TEST(ScanGeoreference, TheSystemFromAnAuxFileBesideAScanWithoutOne) {
  testsupport::TempDir dir;
  const std::string path = makeTiff(dir, "scan.tif", nullptr, 0);
  testsupport::writeFile(path + ".aux.xml",
                         "<PAMDataset><SRS>EPSG:2229</SRS>"
                         "<GeoTransform>6500000, 0.25, 0, 1800000, 0, -0.25</GeoTransform></PAMDataset>\n");
  std::string why;
  std::optional<geo::ScanGeoreference> ref = geo::readScanGeoreference(path, why);
  ASSERT_TRUE(ref.has_value()) << why;
  EXPECT_EQ(ref->name, "EPSG:2229");
  EXPECT_NEAR(ref->metresPerUnit, 1200.0 / 3937.0, 1e-12);
  EXPECT_EQ(ref->geoTransform, (GeoTransform{6500000, 0.25, 0, 1800000, 0, -0.25}));
}

// The transform takes a tablet position to the ground coordinates of its
// scan position, in millimetres divided by the scale.
TEST(ScanGeoreference, TabletMillimetresToGroundMillimetresAtTheScale) {
  geo::ScanGeoreference ref;
  ref.geoTransform = {-12000.25, 0.5, 0.02, -35000.75, 0.01, -0.5};
  ref.metresPerUnit = 0.3048;
  const double dpi = 150, scale = 250;
  const std::int64_t height = 900;
  const std::array<double, 9> h = geo::tabletToGround(ref, dpi, height, scale);
  for (const auto& [u, v] : {std::pair{0.0, 0.0}, std::pair{123.25, 456.5}, std::pair{640.0, 900.0}}) {
    const double x = u / dpi * 25.4, y = (static_cast<double>(height) - v) / dpi * 25.4;
    const GeoTransform& g = ref.geoTransform;
    const double gx = (g[0] + u * g[1] + v * g[2]) * 304.8 / scale;
    const double gy = (g[3] + u * g[4] + v * g[5]) * 304.8 / scale;
    EXPECT_NEAR(h[0] * x + h[1] * y + h[2], gx, 1e-6);
    EXPECT_NEAR(h[3] * x + h[4] * y + h[5], gy, 1e-6);
    EXPECT_EQ(h[6] * x + h[7] * y + h[8], 1.0);
  }
}

}  // namespace
}  // namespace mirudan
