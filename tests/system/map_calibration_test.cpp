// Control points typed in a coordinate system through the real binary: a
// map grid registered in EPSG:6677 metres and in latitude/longitude, checked
// against PROJ's own transformation and an independent least-squares fit;
// a square digitized with that calibration read back from the GeoPackage
// through OGR, in the system, with the accuracy statement in its metadata.
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "digitizer/calibration_file.h"
#include "digitizer/qgis_points.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"

namespace mirudan {
namespace {

using testsupport::TempDir;
using testsupport::TestTablet;
using testsupport::readFile;

// The sheet on the tablet: turned by 2 degrees, stretched 0.2 % in X and
// shifted by (30, 15) mm. Tablet millimetres of sheet millimetres.
void onTablet(double sx, double sy, double& tx, double& ty) {
  const double a = 2 * M_PI / 180;
  const double x = sx * 1.002, y = sy;
  tx = std::cos(a) * x - std::sin(a) * y + 30;
  ty = std::sin(a) * x + std::cos(a) * y + 15;
}

std::string press(double sx, double sy) {
  double tx, ty;
  onTablet(sx, sy, tx, ty);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f %.4f", tx * 10, ty * 10);
  return buf;
}

// A map at 1:2500 whose sheet origin lies at these ground metres.
constexpr double kScale = 2500;
constexpr double kEast = -8000, kNorth = -38000;
const double kGrid[5][2] = {{40, 40}, {240, 40}, {240, 180}, {40, 180}, {140, 110}};

int runWith(const std::string& dir, TestTablet& tablet, const std::string& settings, const std::string& args,
            const std::string& typed, std::string& err) {
  return testsupport::runOnTablet(MIRUDAN_BINARY, dir, tablet, settings, args, typed, err);
}

// PROJ's own transformation of one point (traditional GIS order).
void proj(const char* from, const char* to, double& x, double& y) {
  OGRSpatialReferenceH a = OSRNewSpatialReference(nullptr), b = OSRNewSpatialReference(nullptr);
  OSRSetAxisMappingStrategy(a, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(b, OAMS_TRADITIONAL_GIS_ORDER);
  ASSERT_EQ(OSRSetFromUserInput(a, from), OGRERR_NONE);
  ASSERT_EQ(OSRSetFromUserInput(b, to), OGRERR_NONE);
  OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(a, b);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(OCTTransform(t, 1, &x, &y, nullptr));
  OCTDestroyCoordinateTransformation(t);
  OSRDestroySpatialReference(a);
  OSRDestroySpatialReference(b);
}

// The affine least-squares fit from tablet millimetres to ground metres,
// solved independently of the program (Eigen's QR).
Eigen::Matrix<double, 2, 3> affineFit(const std::vector<std::array<double, 4>>& pts) {
  Eigen::MatrixXd a(pts.size(), 3);
  Eigen::MatrixXd b(pts.size(), 2);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    a.row(static_cast<Eigen::Index>(i)) << pts[i][0], pts[i][1], 1;
    b.row(static_cast<Eigen::Index>(i)) << pts[i][2], pts[i][3];
  }
  return a.colPivHouseholderQr().solve(b).transpose();
}

struct SystemCase {
  const char* name;
  const char* crs;    // MIRUDAN_CRS
  const char* typed;  // the system the X Y are typed in ("" : as the ground)
  const char* ground; // the projected system the ground metres are in
  double east, north; // the sheet origin's ground metres there
};

void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

class MapCalibration : public ::testing::TestWithParam<SystemCase> {};

TEST_P(MapCalibration, GridTypedInTheSystem) {
  const SystemCase& c = GetParam();
  GDALAllRegister();
  TempDir dir;
  std::string script = "wait-command PO", typed;
  std::vector<std::array<double, 4>> truth;  // tablet X Y, ground E N
  for (const auto& g : kGrid) {
    script += "; press Z " + press(g[0], g[1]);
    double e = c.east + g[0] * kScale / 1000, n = c.north + g[1] * kScale / 1000;
    double tx, ty;
    onTablet(g[0], g[1], tx, ty);
    truth.push_back({tx, ty, e, n});
    double x = e, y = n;
    if (*c.typed) proj(c.ground, c.typed, x, y);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.10f\n%.10f\n", x, y);
    typed += buf;
  }
  script += "; press 1 0 0";
  typed += "2\n\n";  // the affine model, then RETURN ends
  {
    TestTablet tablet(script);
    std::string err;
    ASSERT_EQ(runWith(dir.path(), tablet, std::string("MIRUDAN_CRS=") + c.crs, "--calibrate map.cal", typed, err), 0)
        << err;
  }
  const std::string text = readFile(dir.file("map.cal"));
  platform::Result<digitizer::Calibration> cal = digitizer::parseCalibration(text);
  ASSERT_TRUE(cal) << cal.failure().detail;
  ASSERT_TRUE(cal->hasSystem()) << text;
  EXPECT_EQ(cal->model, digitizer::CalibrationModel::Affine);
  // The ground coordinates are PROJ's for what was typed, to 1 mm.
  ASSERT_EQ(cal->ground.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    double e = cal->ground[i].x, n = cal->ground[i].y;
    proj(cal->system.c_str(), c.ground, e, n);
    EXPECT_NEAR(e, truth[i][2], 0.001) << i;
    EXPECT_NEAR(n, truth[i][3], 0.001) << i;
  }
  // The map's scale from the fit: 1:2500 within the sheet's stretch.
  EXPECT_NEAR(cal->scale, kScale, kScale * 0.003);
  // Tablet to ground through the file agrees with an independent fit to
  // 1 mm on the ground, across the sheet.
  const Eigen::Matrix<double, 2, 3> fit = affineFit(truth);
  for (double sx : {0.0, 150.0, 300.0}) {
    for (double sy : {0.0, 200.0}) {
      double tx, ty, mx, my;
      onTablet(sx, sy, tx, ty);
      ASSERT_TRUE(cal->transform.apply(tx, ty, mx, my));
      digitizer::GroundPoint g = cal->toGround(mx, my);
      proj(cal->system.c_str(), c.ground, g.x, g.y);
      const Eigen::Vector2d want = fit * Eigen::Vector3d(tx, ty, 1);
      EXPECT_NEAR(g.x, want.x(), 0.001) << sx << " " << sy;
      EXPECT_NEAR(g.y, want.y(), 0.001) << sx << " " << sy;
    }
  }
  // The accuracy statement: 5 points checked, at 1:2500 the 0.85 mm limit.
  EXPECT_NE(text.find("#+ nmas pass 5 5 0.8500"), std::string::npos) << text;
  EXPECT_NE(text.find("#+ check-rms-ground "), std::string::npos) << text;
  EXPECT_NE(text.find("#+ resolution 0.1 tablet"), std::string::npos) << text;
  // The same points for QGIS beside the file: ground and tablet coordinates.
  platform::Result<digitizer::QgisPoints> qgis = digitizer::parseQgisPoints(readFile(dir.file("map.cal.points")));
  ASSERT_TRUE(qgis) << qgis.failure().detail;
  EXPECT_EQ(qgis->system, cal->system);
  ASSERT_EQ(qgis->points.size(), cal->points.size());
  EXPECT_EQ(qgis->points[2].mapX, cal->ground[2].x);
  EXPECT_NEAR(qgis->points[2].sourceY, cal->points[2].tabletY, 1e-6);

  // And back: the .points file gives the control points of a new
  // calibration, whose presses alone are asked; the same presses make the
  // same registration.
  {
    std::string again = "wait-command PO";
    for (const auto& g : kGrid) again += "; press Z " + press(g[0], g[1]);
    again += "; press 1 0 0";
    TestTablet tablet(again);
    std::string err;
    ASSERT_EQ(runWith(dir.path(), tablet, "MIRUDAN_POINTS=map.cal.points", "--calibrate again.cal", "2\n\n", err), 0)
        << err;
  }
  platform::Result<digitizer::Calibration> back = digitizer::parseCalibration(readFile(dir.file("again.cal")));
  ASSERT_TRUE(back) << back.failure().detail;
  EXPECT_EQ(back->system, cal->system);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(back->transform.h[i], cal->transform.h[i], 1e-9) << i;
}

INSTANTIATE_TEST_SUITE_P(Systems, MapCalibration,
                         ::testing::Values(SystemCase{"PlaneRectangularIX", "EPSG:6677", "", "EPSG:6677", kEast, kNorth},
                                           SystemCase{"LatitudeLongitude", "EPSG:6668", "EPSG:6668", "EPSG:6691", 390000,
                                                      3950000}),
                         [](const ::testing::TestParamInfo<SystemCase>& p) { return std::string(p.param.name); });

TEST(MapCalibrationBinary, SquareInTheGeoPackageInTheSystem) {
  GDALAllRegister();
  TempDir dir;
  std::string script = "wait-command PO", typed;
  for (const auto& g : kGrid) {
    script += "; press Z " + press(g[0], g[1]);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.4f\n%.4f\n", kEast + g[0] * kScale / 1000, kNorth + g[1] * kScale / 1000);
    typed += buf;
  }
  script += "; press 1 0 0";
  {
    TestTablet tablet(script);
    std::string err;
    ASSERT_EQ(runWith(dir.path(), tablet, "MIRUDAN_CRS=EPSG:6677", "--calibrate map.cal", typed + "2\n\n", err), 0)
        << err;
  }
  // A closed square 100 mm on the sheet, at the drawing's scale 1.
  const double square[4][2] = {{100, 80}, {200, 80}, {200, 180}, {100, 180}};
  script = "wait-command PO";
  for (const auto& p : square) script += "; press Z " + press(p[0], p[1]);
  script += "; press 2 " + press(square[0][0], square[0][1]) + "; settle; call F10; press Z 0 0";
  {
    TestTablet tablet(script);
    std::string err;
    ASSERT_EQ(runWith(dir.path(), tablet, "MIRUDAN_CALIBRATION=map.cal MIRUDAN_EXPORT=gpkg", "", "zu\n1\n\n", err), 0)
        << err;
  }
  GDALDatasetH ds = GDALOpenEx(dir.file("zu.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(ds, nullptr);
  const char* nmas = GDALGetMetadataItem(ds, "MIRUDAN_NMAS", nullptr);
  ASSERT_NE(nmas, nullptr);
  EXPECT_EQ(std::string(nmas).rfind("pass: 5 of 5", 0), 0u) << nmas;
  EXPECT_NE(GDALGetMetadataItem(ds, "MIRUDAN_CHECK_RMS_M", nullptr), nullptr);
  OGRLayerH lines = GDALDatasetGetLayerByName(ds, "lines");
  ASSERT_NE(lines, nullptr);
  OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(lines);
  ASSERT_NE(srs, nullptr);
  EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "6677");
  OGR_L_ResetReading(lines);
  OGRFeatureH f = OGR_L_GetNextFeature(lines);
  ASSERT_NE(f, nullptr);
  OGRGeometryH g = OGR_F_GetGeometryRef(f);
  // One closed LINESTRING: every vertex a corner of the square on the
  // ground, to 1 mm, ending at its first point.
  const int n = OGR_G_GetPointCount(g);
  ASSERT_GE(n, 5);
  EXPECT_EQ(OGR_G_GetX(g, 0), OGR_G_GetX(g, n - 1));
  EXPECT_EQ(OGR_G_GetY(g, 0), OGR_G_GetY(g, n - 1));
  for (int i = 0; i < n; ++i) {
    double best = 1e9;
    for (const auto& p : square) {
      best = std::min(best, std::max(std::fabs(OGR_G_GetX(g, i) - (kEast + p[0] * kScale / 1000)),
                                     std::fabs(OGR_G_GetY(g, i) - (kNorth + p[1] * kScale / 1000))));
    }
    EXPECT_LT(best, 0.001) << i << ": " << OGR_G_GetX(g, i) << " " << OGR_G_GetY(g, i);
  }
  OGR_F_Destroy(f);
  GDALClose(ds);
}

}  // namespace
}  // namespace mirudan
