// Georeferenced scans through the real binary: a GeoTIFF, and PNG and JPEG
// scans with a world file (and a .aux.xml giving the system), are their own
// calibration with no control points; a press at a known pixel lands at the
// pixel's ground coordinates in the DXF file (in millimetres, the drawing's
// values times the scale) and in the GeoPackage (in the scan's system and
// unit, read back through OGR). A scan without georeferencing is drawn in
// sheet millimetres as before.
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/scan/scan_writer.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using platform::ScanFormat;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using Kind = ScanFormat::Kind;
using GeoTransform = std::array<double, 6>;

constexpr std::int64_t kWidth = 400, kHeight = 300;
constexpr double kDpi = 100;
constexpr double kScale = 500;

// How the scan carries its place on the ground.
enum class Georef { None, GeoTiff, WorldFile, WorldFileAndAux };

struct GeorefCase {
  const char* name;
  Kind kind;
  const char* file;       // the scan's name
  const char* worldFile;  // the world file's name beside it, or ""
  Georef georef;
  GeoTransform gt;
  int epsg;              // the system, or 0 for none
  double metresPerUnit;  // of the system's coordinates
};

std::string wktOf(int epsg) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  EXPECT_EQ(OSRImportFromEPSG(srs, epsg), OGRERR_NONE);
  char* text = nullptr;
  OSRExportToWkt(srs, &text);
  std::string wkt = text;
  CPLFree(text);
  OSRDestroySpatialReference(srs);
  return wkt;
}

// A white scan with the georeferencing of `c`.
std::string makeScan(const TempDir& dir, const GeorefCase& c) {
  const std::string path = dir.file(c.file);
  std::string why;
  EXPECT_TRUE(platform::writeScan(
      path, kWidth, kHeight, {c.kind, kDpi},
      [](std::int64_t, std::span<std::uint8_t> grey) { std::fill(grey.begin(), grey.end(), 255); }, why))
      << why;
  const GeoTransform& g = c.gt;
  if (c.georef == Georef::GeoTiff) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_Update);
    EXPECT_NE(ds, nullptr);
    GeoTransform copy = g;
    EXPECT_EQ(GDALSetGeoTransform(ds, copy.data()), CE_None);
    EXPECT_EQ(GDALSetProjection(ds, wktOf(c.epsg).c_str()), CE_None);
    GDALClose(ds);
  }
  if (c.georef == Georef::WorldFile || c.georef == Georef::WorldFileAndAux) {
    // A world file names the centre of the top left pixel.
    char text[512];
    std::snprintf(text, sizeof text, "%.10f\n%.10f\n%.10f\n%.10f\n%.10f\n%.10f\n", g[1], g[4], g[2], g[5],
                  g[0] + g[1] / 2 + g[2] / 2, g[3] + g[4] / 2 + g[5] / 2);
    writeFile(dir.file(c.worldFile), text);
  }
  if (c.georef == Georef::WorldFileAndAux) {
    std::string wkt = wktOf(c.epsg);
    std::string escaped;
    for (char ch : wkt) escaped += ch == '"' ? std::string("&quot;") : std::string(1, ch);
    writeFile(path + ".aux.xml", "<PAMDataset>\n  <SRS>" + escaped + "</SRS>\n</PAMDataset>\n");
  }
  return path;
}

// The POINT positions of a DXF file, in order.
std::vector<std::pair<double, double>> pointsOf(const std::string& dxf) {
  std::istringstream in(dxf);
  std::string code, value;
  std::vector<std::pair<double, double>> out;
  double x = 0;
  bool point = false;
  auto trim = [](std::string& s) {
    s.erase(0, s.find_first_not_of(" "));
    s.erase(s.find_last_not_of(" \r") + 1);
  };
  while (std::getline(in, code) && std::getline(in, value)) {
    trim(code);
    trim(value);
    if (code == "0") point = value == "POINT";
    if (point && code == "10") x = std::stod(value);
    if (point && code == "20") out.emplace_back(x, std::stod(value));
  }
  return out;
}

// A case is shown by its name in the test list, not as a dump of its bytes.
void PrintTo(const GeorefCase& c, std::ostream* os) { *os << c.name; }

class GeoreferencedScans : public ::testing::TestWithParam<GeorefCase> {};

TEST_P(GeoreferencedScans, APressLandsAtItsPixelsGroundCoordinates) {
  const GeorefCase& c = GetParam();
  TempDir dir;
  const std::string scan = makeScan(dir, c);
  // Point mode, then one press at a pixel's centre.
  const double u = 120.5, v = 80.5;
  writeFile(dir.file("press.pointer"),
            "0 10 10 -\n10 10 10 3\n20 10 10 -\n100 120.5 80.5 -\n110 120.5 80.5 Z\n150 120.5 80.5 -\n");
  testsupport::ShellResult r = testsupport::shell(
      "cd '" + dir.path() + "' && printf 'zu\\n500\\n5\\n' | env -u MIRUDAN_RECORD -u MIRUDAN_CALIBRATION "
      "MIRUDAN_DISPLAY=none MIRUDAN_EXPORT=gpkg MIRUDAN_COM1=scan:" + scan +
      " MIRUDAN_POINTER=press.pointer '" + MIRUDAN_BINARY + "' 2>stderr");
  ASSERT_EQ(r.status, 0) << readFile(dir.file("stderr"));

  // The pixel's place: on the ground, or on the sheet times the scale.
  double groundX, groundY, mmX, mmY;
  if (c.georef == Georef::None) {
    mmX = u / kDpi * 25.4 * kScale;
    mmY = (kHeight - v) / kDpi * 25.4 * kScale;
    groundX = mmX;
    groundY = mmY;
  } else {
    groundX = c.gt[0] + u * c.gt[1] + v * c.gt[2];
    groundY = c.gt[3] + u * c.gt[4] + v * c.gt[5];
    mmX = groundX * c.metresPerUnit * 1000;
    mmY = groundY * c.metresPerUnit * 1000;
  }
  // The DXF file: ground millimetres, to a centimetre, or far from the
  // system's origin to the seven digits its single precision holds.
  auto within = [](double mm) { return std::max(10.0, std::fabs(mm) * 1e-6); };
  const std::vector<std::pair<double, double>> dxf = pointsOf(readFile(dir.file("zu.DXF")));
  ASSERT_EQ(dxf.size(), 1u);
  EXPECT_NEAR(dxf[0].first, mmX, within(mmX));
  EXPECT_NEAR(dxf[0].second, mmY, within(mmY));

  // The GeoPackage: in the scan's system and its unit.
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(dir.file("zu.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayerH layer = GDALDatasetGetLayerByName(ds, "points");
  ASSERT_NE(layer, nullptr);
  OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer);
  ASSERT_NE(srs, nullptr);
  if (c.epsg != 0) {
    const char* code = OSRGetAuthorityCode(srs, nullptr);
    EXPECT_EQ(code ? std::string(code) : "", std::to_string(c.epsg));
  } else {
    EXPECT_TRUE(OSRIsLocal(srs));
  }
  OGR_L_ResetReading(layer);
  OGRFeatureH f = OGR_L_GetNextFeature(layer);
  ASSERT_NE(f, nullptr);
  OGRGeometryH g = OGR_F_GetGeometryRef(f);
  const double unitMm = c.epsg != 0 ? c.metresPerUnit * 1000 : 1;
  EXPECT_NEAR(OGR_G_GetX(g, 0) * unitMm, mmX, within(mmX));
  EXPECT_NEAR(OGR_G_GetY(g, 0) * unitMm, mmY, within(mmY));
  OGR_F_Destroy(f);
  EXPECT_EQ(OGR_L_GetNextFeature(layer), nullptr);
  GDALClose(ds);
  // Nothing is written beside the scan.
  EXPECT_FALSE(testsupport::fileExists(scan + ".aux.xml") && c.georef != Georef::WorldFileAndAux);
}

// Half a metre a pixel, slightly rotated, about 10 km from the origin of
// JGD2011 / Japan Plane Rectangular CS IX; and a quarter of a foot a pixel
// in NAD83 / California zone 5 (US survey feet).
constexpr GeoTransform kRotated{-12000.25, 0.5, 0.02, -35000.75, 0.01, -0.5};
constexpr GeoTransform kFeet{6500000.5, 0.25, 0, 1800000.25, 0, -0.25};
constexpr double kUsFoot = 1200.0 / 3937.0;

INSTANTIATE_TEST_SUITE_P(
    Scans, GeoreferencedScans,
    ::testing::Values(GeorefCase{"geotiff", Kind::Tiff, "map.tif", "", Georef::GeoTiff, kRotated, 6677, 1},
                      GeorefCase{"png_pgw", Kind::Png, "map.png", "map.pgw", Georef::WorldFile, kRotated, 0, 1},
                      GeorefCase{"jpg_jgw_aux", Kind::Jpeg, "map.jpg", "map.jgw", Georef::WorldFileAndAux, kFeet,
                                 2229, kUsFoot},
                      GeorefCase{"plain_png", Kind::Png, "plain.png", "", Georef::None, {}, 0, 1}),
    [](const auto& scanCase) { return std::string(scanCase.param.name); });

}  // namespace
}  // namespace mirudan
