// The sheet calibration's fits, residuals, refusals and file, on synthetic
// sheets: control points of a square grid moved onto the tablet by a known
// rotation, shift and stretch.
#include "digitizer/calibration_file.h"
#include "digitizer/calibration_fit.h"
#include "digitizer/qgis_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace mirudan::digitizer {
namespace {

// Where a sheet is laid on the tablet: stretched, rotated, then shifted.
struct Sheet {
  double degrees = 0;
  double dx = 0, dy = 0;
  double stretchX = 1, stretchY = 1;

  void toTablet(double sx, double sy, double& tx, double& ty) const {
    const double a = degrees * M_PI / 180;
    const double x = sx * stretchX, y = sy * stretchY;
    tx = std::cos(a) * x - std::sin(a) * y + dx;
    ty = std::sin(a) * x + std::cos(a) * y + dy;
  }
};

// The 3 x 3 grid crossings 100 mm apart, pressed on the sheet, with
// presses off by normal noise of `noise` mm in each direction.
std::vector<ControlPoint> pressGrid(const Sheet& sheet, double noise, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<double> off(0, noise > 0 ? noise : 1);
  std::vector<ControlPoint> pts;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      ControlPoint p;
      p.sheetX = 40 + 100 * i;
      p.sheetY = 30 + 100 * j;
      sheet.toTablet(p.sheetX, p.sheetY, p.tabletX, p.tabletY);
      if (noise > 0) p.tabletX += off(random), p.tabletY += off(random);
      pts.push_back(p);
    }
  return pts;
}

// An independent least-squares solve: the normal equations A^T A x = A^T b
// by Gaussian elimination with partial pivoting, in long double.
std::vector<double> leastSquares(const std::vector<std::vector<double>>& a, const std::vector<double>& b) {
  const std::size_t n = a[0].size();
  std::vector<std::vector<long double>> m(n, std::vector<long double>(n + 1, 0));
  for (std::size_t r = 0; r < a.size(); ++r)
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) m[i][j] += static_cast<long double>(a[r][i]) * a[r][j];
      m[i][n] += static_cast<long double>(a[r][i]) * b[r];
    }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    std::swap(m[c], m[p]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const long double f = m[r][c] / m[c][c];
      for (std::size_t k = c; k <= n; ++k) m[r][k] -= f * m[c][k];
    }
  }
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(m[i][n] / m[i][i]);
  return x;
}

// The similarity and affine coefficients (h0..h5) by that solve.
std::array<double, 6> independentSimilarity(const std::vector<ControlPoint>& pts) {
  std::vector<std::vector<double>> a;
  std::vector<double> b;
  for (const ControlPoint& p : pts) {
    a.push_back({p.tabletX, -p.tabletY, 1, 0});
    b.push_back(p.sheetX);
    a.push_back({p.tabletY, p.tabletX, 0, 1});
    b.push_back(p.sheetY);
  }
  std::vector<double> s = leastSquares(a, b);
  return {s[0], -s[1], s[2], s[1], s[0], s[3]};
}

std::array<double, 6> independentAffine(const std::vector<ControlPoint>& pts) {
  std::vector<std::vector<double>> a;
  std::vector<double> bx, by;
  for (const ControlPoint& p : pts) {
    a.push_back({p.tabletX, p.tabletY, 1});
    bx.push_back(p.sheetX);
    by.push_back(p.sheetY);
  }
  std::vector<double> x = leastSquares(a, bx), y = leastSquares(a, by);
  return {x[0], x[1], x[2], y[0], y[1], y[2]};
}

double rmsOf(const SheetTransform& t, const std::vector<ControlPoint>& pts) {
  double sum = 0;
  for (const ControlPoint& p : pts) {
    double sx, sy;
    EXPECT_TRUE(t.apply(p.tabletX, p.tabletY, sx, sy));
    sum += (sx - p.sheetX) * (sx - p.sheetX) + (sy - p.sheetY) * (sy - p.sheetY);
  }
  return std::sqrt(sum / static_cast<double>(pts.size()));
}

TEST(Calibration, SyntheticSheetsAgainstAnIndependentFit) {
  struct Case {
    const char* name;
    Sheet sheet;
    double noise;
    CalibrationModel preferred;
  } cases[] = {
      {"rotated 1.5 degrees", {1.5, 0, 0, 1, 1}, 0, CalibrationModel::Similarity},
      {"shifted", {0, 12.5, -7.25, 1, 1}, 0, CalibrationModel::Similarity},
      {"stretched 0.3 % in X", {0, 0, 0, 1.003, 1}, 0, CalibrationModel::Affine},
      {"rotated, shifted, stretched", {1.5, 20, 10, 1.003, 1}, 0, CalibrationModel::Affine},
      {"rotated, shifted, stretched, 0.05 mm noise", {1.5, 20, 10, 1.003, 1}, 0.05, CalibrationModel::Affine},
      {"rotated and shifted, 0.05 mm noise", {1.5, 20, 10, 1, 1}, 0.05, CalibrationModel::Similarity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ControlPoint> pts = pressGrid(c.sheet, c.noise);
    const CalibrationFit fit = fitAll(pts);
    const std::array<double, 6> expected[2] = {independentSimilarity(pts), independentAffine(pts)};
    for (int m = 0; m < 2; ++m) {
      const ModelFit& f = fit.models[static_cast<std::size_t>(m)];
      ASSERT_TRUE(f.available);
      for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(f.transform.h[k], expected[m][k], 1e-9 * (1 + std::fabs(expected[m][k]))) << "h" << k;
      EXPECT_NEAR(f.rms, rmsOf(f.transform, pts), 1e-12);
      double worst = 0;
      for (double r : f.residual) worst = std::max(worst, r);
      EXPECT_EQ(f.worst, worst);
    }
    ASSERT_TRUE(fit.models[2].available);
    EXPECT_EQ(fit.preferred, c.preferred);
    // The affine model holds every one of these sheets exactly; noise of
    // 0.05 mm per direction leaves an RMS of about 0.07 mm.
    if (c.noise == 0) {
      EXPECT_LT(fit.models[1].rms, 1e-9);
      EXPECT_LT(fit.models[2].rms, 1e-9);
    } else {
      EXPECT_GT(fit.models[1].rms, 0.02);
      EXPECT_LT(fit.models[1].rms, 0.12);
    }
    // The stretch is what the similarity cannot follow: 0.3 % of up to
    // 100 mm from the grid's centre.
    if (c.sheet.stretchX != 1) {
      EXPECT_GT(fit.models[0].rms, 0.15);
    }
  }
}

TEST(Calibration, ProjectiveIsExactOnFourPoints) {
  SheetTransform h;
  h.h = {1.01, 0.02, -5, -0.015, 0.99, 3, 2e-5, -1e-5, 1};
  std::vector<ControlPoint> pts;
  for (auto [x, y] : {std::pair{20.0, 30.0}, {400.0, 25.0}, {410.0, 300.0}, {15.0, 290.0}}) {
    ControlPoint p{x, y, 0, 0};
    ASSERT_TRUE(h.apply(x, y, p.sheetX, p.sheetY));
    pts.push_back(p);
  }
  const std::optional<SheetTransform> t = fitModel(CalibrationModel::Projective, pts);
  ASSERT_TRUE(t);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(t->h[k], h.h[k], 1e-9 * (1 + std::fabs(h.h[k]))) << "h" << k;
  // A point that took no part in the fit maps exactly too.
  double ex, ey, sx, sy;
  h.apply(200, 160, ex, ey);
  t->apply(200, 160, sx, sy);
  EXPECT_NEAR(sx, ex, 1e-9);
  EXPECT_NEAR(sy, ey, 1e-9);
  // Fewer points, or four with three on one line, do not determine it.
  EXPECT_FALSE(fitModel(CalibrationModel::Projective, {pts[0], pts[1], pts[2]}));
  std::vector<ControlPoint> onLine = pts;
  onLine[3] = {210, 27.5, 0, 0};
  h.apply(210, 27.5, onLine[3].sheetX, onLine[3].sheetY);
  EXPECT_FALSE(fitModel(CalibrationModel::Projective, onLine));
  EXPECT_TRUE(fitModel(CalibrationModel::Affine, onLine));
}

TEST(Calibration, LeaveOneOutPicksTheMisPressedPoint) {
  const Sheet sheet{1.5, 20, 10, 1.003, 1};
  std::vector<ControlPoint> grid = pressGrid(sheet, 0.05);
  grid.resize(6);  // two rows of three crossings
  for (std::size_t bad = 0; bad < grid.size(); ++bad) {
    SCOPED_TRACE("point " + std::to_string(bad) + " pressed 2 mm off");
    std::vector<ControlPoint> pts = grid;
    pts[bad].tabletX += 2;
    const CalibrationFit fit = fitAll(pts);
    ASSERT_TRUE(fit.suspect);
    EXPECT_EQ(*fit.suspect, bad);
    // Left out, the point shows its own error: the 2 mm it was pressed off.
    const ModelFit& affine = fit.models[1];
    EXPECT_NEAR(*affine.leaveOneOut[bad], 2.0, 0.2);
  }
  // A sheet seen in perspective, pressed well: the affine fit leaves errors
  // at every point, the projective one holds them all, and nothing is
  // flagged.
  SheetTransform h;
  h.h = {1.01, 0.02, -5, -0.015, 0.99, 3, 4e-5, -3e-5, 1};
  std::vector<ControlPoint> perspective;
  for (double x : {20.0, 200.0, 380.0})
    for (double y : {30.0, 160.0, 290.0}) {
      ControlPoint p{x, y, 0, 0};
      ASSERT_TRUE(h.apply(x, y, p.sheetX, p.sheetY));
      perspective.push_back(p);
    }
  const CalibrationFit seen = fitAll(perspective);
  EXPECT_EQ(seen.preferred, CalibrationModel::Projective);
  EXPECT_GT(seen.models[1].rms, 0.2);
  EXPECT_FALSE(seen.suspect);
  // With fewer than 4 points there is no leave-one-out residual.
  grid.resize(3);
  const CalibrationFit three = fitAll(grid);
  EXPECT_FALSE(three.suspect);
  for (const auto& l : three.models[0].leaveOneOut) EXPECT_FALSE(l);
}

TEST(Calibration, DegeneratePointsAreRefused) {
  const std::vector<ControlPoint> two = {{10, 10, 0, 0}, {110, 10, 100, 0}};
  struct Case {
    const char* name;
    ControlPoint p;
    PointProblem expected;
  } cases[] = {
      {"a good third point", {10, 110, 0, 100}, PointProblem::None},
      {"pressed at the first point's place", {10.5, 10.4, 0, 100}, PointProblem::SamePlace},
      {"the second point's sheet coordinates", {60, 80, 100, 0.5}, PointProblem::SameSheet},
      // Taken one by one, a point on the line through the others is fine.
      {"on the line on the tablet", {210, 10.5, 50, 80}, PointProblem::None},
      {"on the line on the sheet", {60, 80, 200, 0.5}, PointProblem::None},
  };
  for (const Case& c : cases) EXPECT_EQ(checkNewPoint(two, c.p), c.expected) << c.name;
  EXPECT_EQ(checkNewPoint({two[0]}, {10.2, 10, 5, 5}), PointProblem::SamePlace);
  EXPECT_EQ(checkPress(two, 110.7, 10.6), PointProblem::SamePlace);
  EXPECT_EQ(checkPress(two, 111.1, 10), PointProblem::None);
  // The whole set is judged: a 200 mm line with a third point 1 mm off it is
  // one line, 2 mm off it is not.
  struct SetCase {
    const char* name;
    ControlPoint third;
    PointProblem expected;
  } sets[] = {
      {"tablet 1 mm off", {110, 11, 100, 50}, PointProblem::Collinear},
      {"tablet 2 mm off", {110, 12, 100, 50}, PointProblem::None},
      {"sheet 1 mm off", {60, 80, 100, 1}, PointProblem::Collinear},
      {"sheet 2 mm off", {60, 80, 100, 2}, PointProblem::None},
  };
  const std::vector<ControlPoint> line = {{10, 10, 0, 0}, {210, 10, 200, 0}};
  for (const SetCase& c : sets) {
    std::vector<ControlPoint> all = line;
    all.push_back(c.third);
    EXPECT_EQ(checkPointSet(all), c.expected) << c.name;
  }
  EXPECT_EQ(checkPointSet(line), PointProblem::None);
  EXPECT_EQ(checkNewPoint({}, two[0]), PointProblem::None);
  // Two points determine the similarity only.
  const CalibrationFit fit = fitAll(two);
  EXPECT_TRUE(fit.models[0].available);
  EXPECT_FALSE(fit.models[1].available);
  EXPECT_FALSE(fit.models[2].available);
}

TEST(Calibration, RecordsAreMappedInTabletUnits) {
  SheetTransform t;
  t.h = {1, 0, -1.5, 0, 1, 2.25, 0, 0, 1};
  DigitizerRecord r;
  r.x = 1234;
  r.y = 567;
  r.button = 1;
  EXPECT_EQ(t.map(r), RecordProblem::None);
  EXPECT_FLOAT_EQ(r.x, 1219);
  EXPECT_FLOAT_EQ(r.y, 589.5f);
  EXPECT_EQ(r.button, 1);
}

// Records a calibration cannot take keep their values and say why.
TEST(Calibration, RecordsThatCannotBeMappedAreRefused) {
  SheetTransform seen;  // w = 1 - x / 800: 0 at tablet X 8000
  seen.h = {1, 0, 0, 0, 1, 0, -1.0 / 800, 0, 1};
  SheetTransform huge;
  huge.h = {1e33, 0, 0, 0, 1, 0, 0, 0, 1};
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const SheetTransform& t;
    float x, y;
    RecordProblem problem;
  } cases[] = {
      {seen, 1000, 1000, RecordProblem::None},
      {seen, inf, 1000, RecordProblem::OffTablet},
      {seen, 1000, -inf, RecordProblem::OffTablet},
      {seen, std::nanf(""), 1000, RecordProblem::OffTablet},
      {seen, 16777216, 0, RecordProblem::CannotMap},   // the range's end, beyond the horizon
      {seen, 16777218, 0, RecordProblem::OffTablet},
      {seen, 8000, 1000, RecordProblem::CannotMap},    // on the horizon
      {seen, 8001, 1000, RecordProblem::CannotMap},    // beyond it
      {huge, 6000, 1000, RecordProblem::None},
      {huge, 4e6, 1000, RecordProblem::CannotMap},     // beyond a single
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y));
    DigitizerRecord r;
    r.x = c.x;
    r.y = c.y;
    EXPECT_EQ(c.t.map(r), c.problem);
    if (c.problem != RecordProblem::None) {
      EXPECT_EQ(std::memcmp(&r.x, &c.x, sizeof r.x), 0) << "kept";
    } else {
      EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y));
    }
  }
}

// Every model of noisy presses, as the calibration run writes it: the file
// always reads back, though its points and residuals are written rounded.
TEST(Calibration, WrittenFilesOfEveryModelReadBack) {
  for (double noise : {0.0, 0.05, 0.7}) {
    std::vector<ControlPoint> pts = pressGrid({0.8, 123.456789, 77.7777, 1.0031, 0.9987}, noise, 11);
    for (ControlPoint& p : pts) p.tabletX = static_cast<double>(static_cast<float>(p.tabletX * 10)) / 10;
    const CalibrationFit fit = fitAll(pts);
    for (int m = 0; m < kModelCount; ++m) {
      SCOPED_TRACE(std::string(modelName(static_cast<CalibrationModel>(m))) + " noise " + std::to_string(noise));
      ASSERT_TRUE(fit.models[static_cast<std::size_t>(m)].available);
      const Calibration c = makeCalibration(pts, fit, static_cast<CalibrationModel>(m), "2026-12-21T02:00:00Z");
      const std::string text = formatCalibration(c);
      const platform::Result<Calibration> back = parseCalibration(text);
      ASSERT_TRUE(back) << back.failure().detail << "\n" << text;
      EXPECT_EQ(formatCalibration(*back), text);
    }
  }
}

// A projective fit whose w = 0 line crosses the tablet's area is not offered:
// the file would be refused, and records beyond the line map to nothing.
TEST(Calibration, ProjectiveFitWithItsHorizonOnTheTabletIsNotOffered) {
  SheetTransform h;
  h.h = {1, 0, 0, 0, 1, 0, -1.0 / 300, 0, 1};
  std::vector<ControlPoint> pts;
  for (double x : {20.0, 150.0, 250.0})
    for (double y : {30.0, 200.0}) {
      ControlPoint p{x, y, 0, 0};
      ASSERT_TRUE(h.apply(x, y, p.sheetX, p.sheetY));
      pts.push_back(p);
    }
  EXPECT_TRUE(fitModel(CalibrationModel::Projective, pts));
  const CalibrationFit fit = fitAll(pts);
  EXPECT_FALSE(fit.models[2].available);
  EXPECT_TRUE(fit.models[1].available);
  EXPECT_NE(fit.preferred, CalibrationModel::Projective);
}

TEST(Calibration, FileRoundTrip) {
  const std::vector<ControlPoint> pts = pressGrid({1.5, 20, 10, 1.003, 1}, 0.05);
  const CalibrationFit fit = fitAll(pts);
  const Calibration c = makeCalibration(pts, fit, CalibrationModel::Affine, "2026-12-21T02:00:00Z");
  const std::string text = formatCalibration(c);
  const platform::Result<Calibration> back = parseCalibration(text);
  ASSERT_TRUE(back) << back.failure().detail;
  EXPECT_EQ(back->model, CalibrationModel::Affine);
  EXPECT_EQ(back->date, c.date);
  EXPECT_EQ(back->transform.h, c.transform.h) << "the coefficients are written with every digit";
  ASSERT_EQ(back->points.size(), pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    EXPECT_NEAR(back->points[i].tabletX, pts[i].tabletX, 1e-6);
    EXPECT_NEAR(back->points[i].sheetY, pts[i].sheetY, 1e-6);
    EXPECT_NEAR(back->residual[i], c.residual[i], 1e-4);
    ASSERT_TRUE(back->leaveOneOut[i]);
  }
  EXPECT_NEAR(back->rms, c.rms, 1e-4);
  // Line ends of another system read the same.
  std::string crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const platform::Result<Calibration> fromCrlf = parseCalibration(crlf);
  EXPECT_TRUE(fromCrlf) << fromCrlf.failure().detail;
}

// Figures of a file edited by hand can be far larger than any fit gives:
// they are written with every digit, never cut short by the text buffer.
TEST(Calibration, LargeFiguresAreWrittenWhole) {
  const platform::Result<Calibration> c = parseCalibration(
      "mirudan-calibration 1\nmodel similarity\npoint 0 0 0 0\npoint 100 0 100 0\n"
      "transform 1 0 0 0 1 0 0 0 1\nresidual 1e200 -1.5e300\nrms 5e121\nworst 1.7976931348623157e308\n");
  ASSERT_TRUE(c) << c.failure().detail;
  const platform::Result<Calibration> back = parseCalibration(formatCalibration(*c));
  ASSERT_TRUE(back) << back.failure().detail;
  EXPECT_DOUBLE_EQ(back->residual[0], 1e200);
  ASSERT_TRUE(back->leaveOneOut[0]);
  EXPECT_DOUBLE_EQ(*back->leaveOneOut[0], -1.5e300);
  EXPECT_DOUBLE_EQ(back->rms, 5e121);
  EXPECT_DOUBLE_EQ(back->worst, 1.7976931348623157e308);
}

// A file's leave-one-out residuals with more places than the file writes:
// the accuracy statement read from it is the one read from what it writes.
TEST(Calibration, AccuracyStatementOfAHandEditedFileReadsBackTheSame) {
  const std::string text =
      "mirudan-calibration 1\nmodel similarity\npoint 0 0 0 0\npoint 100 0 100 0\npoint 0 100 0 100\n"
      "point 100 100 100 100\ntransform 1 0 0 0 1 0 0 0 1\nresidual 0.1 0.20002\nresidual 0.1 -\n"
      "residual 0.1 6.03\nresidual 0.1 0.2\nrms 0.1\nworst 0.1\n";
  platform::Result<Calibration> once = parseCalibration(text);
  ASSERT_TRUE(once) << once.failure().detail;
  const std::string written = formatCalibration(*once);
  platform::Result<Calibration> again = parseCalibration(written);
  ASSERT_TRUE(again) << again.failure().detail;
  EXPECT_EQ(formatCalibration(*again), written);
}

TEST(Calibration, FilesThatDoNotParse) {
  const std::string head = "mirudan-calibration 1\nmodel similarity\npoint 0 0 0 0\npoint 100 0 100 0\n";
  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "not a calibration file"},
      {"POINT 1 2 3 4\n", "not a calibration file"},
      {head, "no transform line"},
      {head + "transform 1 0 0 0 1 0 0 0\n", "nine numbers"},
      {head + "transform 1 0 0 0 1 0 0 0 nan\n", "nine numbers"},
      {head + "transform 1 0 0 0 1 0 0 0 1x\n", "nine numbers"},
      {head + "transform 1 2 0 2 4 0 0 0 1\n", "singular"},
      {head + "transform 1 0 0 0 1 0 0 0 1\nscale 2\n", "unknown line \"scale\""},
      {"mirudan-calibration 1\nmodel affine\npoint 0 0 0 0\npoint 100 0 100 0\ntransform 1 0 0 0 1 0 0 0 1\n",
       "at least 3 points"},
      {"mirudan-calibration 1\nmodel conformal\n", "line 2: model is"},
      {"mirudan-calibration 1\nmodel similarity\npoint 0 0 0\n", "line 3: point takes four numbers"},
      {head + "#+ unpressed 5\ntransform 1 0 0 0 1 0 0 0 1\n", "line 5: unpressed takes sheet X Y"},
      // Pressed points the model needs; one that is not pressed does not count.
      {"mirudan-calibration 1\nmodel similarity\npoint 0 0 0 0\n#+ unpressed 100 0\ntransform 1 0 0 0 1 0 0 0 1\n",
       "at least 2 points"},
      {head + "transform 1 0 0 0 1 0 0 0 1\n#+ unpressed 5 5\n#+ system EPSG:6677\n#+ scale 2500\n"
              "#+ ground 0 0\n#+ ground 250 0\n",
       "an unpressed point in a system takes its ground X Y"},
      {"mirudan-calibration 1\nmodel similarity\npoint 0 0 0 0\npoint 1677722 0 1677722 0\n",
       "line 4: the point's tablet X Y lie beyond the tablet's range"},
      // w = 1 - x / 300: 0 at x = 300 mm, inside the tablet's area.
      {"mirudan-calibration 1\nmodel projective\npoint 0 0 0 0\npoint 100 0 150 0\npoint 100 100 150 150\n"
       "point 0 100 0 100\ntransform 1 0 0 0 1 0 -0.0033333333333333335 0 1\n",
       "no value on a line across the tablet's area"},
      // Finite at the points, beyond a single at the far corner of the area.
      {head + "point 0 50 0 50\ntransform 1e35 0 0 0 1e35 0 0 0 1\n", "beyond any finite value"},
      // Point 2 is 1 mm off, point 3 0.02 mm beyond its residual of 0.5 mm.
      {head + "point 0 100 0 100.52\ntransform 1 0 0 0 1 0 0 0 1\nresidual 0 -\nresidual 0 -\nresidual 0.5 -\n",
       "line 5: the transform does not reproduce this point (point 3)"},
      {head + "point 0 100 0 101\ntransform 1 0 0 0 1 0 0 0 1\n", "(point 3): it maps it 1.0000 mm"},
  };
  for (const Case& c : cases) {
    const platform::Result<Calibration> parsed = parseCalibration(c.text);
    ASSERT_FALSE(parsed) << c.text;
    const std::string& error = parsed.failure().detail;
    EXPECT_EQ(parsed.failure().kind, platform::FailureKind::BadValue);
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << "\ngave: " << error;
  }
  const platform::Result<Calibration> byHand = parseCalibration("# by hand\n" + head + "transform 1 0 0 0 1 0 0 0 1\n");
  EXPECT_TRUE(byHand) << byHand.failure().detail;
  // Within its residual and the 0.01 mm allowed: taken.
  const platform::Result<Calibration> within = parseCalibration(
      head + "point 0 100 0 100.509\ntransform 1 0 0 0 1 0 0 0 1\nresidual 0 -\nresidual 0 -\nresidual 0.5 -\n");
  EXPECT_TRUE(within) << within.failure().detail;
}

// Points not pressed are kept at their places among the pressed ones, with
// their ground coordinates in a system; the fit is the pressed points'.
TEST(Calibration, UnpressedPointsKeepTheirPlaces) {
  const std::vector<ControlPoint> pts = pressGrid({0.7, 30, 40, 1, 1}, 0.05);
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system ? "in a system" : "sheet millimetres");
    Calibration c = makeCalibration(pts, fitAll(pts), CalibrationModel::Affine, "2026-12-21T02:00:00Z");
    c.unpressed = {{0, 5, 6, {}}, {2, 7.5, 8, {}}, {pts.size() + 2, 9, 10.25, {}}};
    if (system) {
      c.system = "EPSG:6677";
      c.scale = 2500;
      c.origin = {-7900, -37900};
      for (const ControlPoint& p : pts) c.ground.push_back(c.toGround(p.sheetX, p.sheetY));
      for (digitizer::UnpressedPoint& u : c.unpressed) u.ground = c.toGround(u.sheetX, u.sheetY);
      c.accuracy = accuracyFrom(c.leaveOneOut, c.scale);
    }
    const std::string text = formatCalibration(c);
    const platform::Result<Calibration> back = parseCalibration(text);
    ASSERT_TRUE(back) << back.failure().detail << "\n" << text;
    // Written again, every line of the points stays where it was.
    const std::string again = formatCalibration(*back);
    EXPECT_EQ(again.substr(0, again.find("# sheet X =")), text.substr(0, text.find("# sheet X =")));
    ASSERT_EQ(back->points.size(), pts.size());
    const std::vector<digitizer::OrderedPoint> order = back->order();
    ASSERT_EQ(order.size(), pts.size() + 3);
    // Not pressed: places 0, 2 and the last (written after the last point,
    // wherever it was meant to stand).
    std::vector<bool> pressed;
    for (const digitizer::OrderedPoint& o : order) pressed.push_back(o.pressed);
    std::vector<bool> expected(order.size(), true);
    expected[0] = expected[2] = expected.back() = false;
    EXPECT_EQ(pressed, expected);
    EXPECT_EQ(order[2].point.sheetX, 7.5);
    EXPECT_EQ(order.back().point.sheetY, 10.25);
    EXPECT_NEAR(order[1].point.tabletX, pts[0].tabletX, 1e-6);
    if (system) {
      EXPECT_NEAR(order[2].ground.x, -7900 + 7.5 * 2.5, 1e-9);
    } else {
      EXPECT_EQ(order[2].ground.x, 0);
    }
    // The first one stands right before the first point line.
    const std::size_t firstPoint = text.find("\npoint ");
    const std::size_t lineBefore = text.rfind('\n', firstPoint - 1) + 1;
    const std::string before = text.substr(lineBefore, firstPoint - lineBefore);
    EXPECT_EQ(before, system ? "#+ unpressed 5 6 -7887.5 -37885" : "#+ unpressed 5 6") << text;
  }
}

// A calibration in a coordinate system keeps its system, ground coordinates,
// scale and origin; the accuracy statement comes back from the residuals.
TEST(Calibration, SystemAndGroundRoundTrip) {
  const std::vector<ControlPoint> pts = pressGrid({0.7, 30, 40, 1, 1}, 0.05);
  Calibration c = makeCalibration(pts, fitAll(pts), CalibrationModel::Similarity, "2026-12-21T02:00:00Z");
  c.system = "EPSG:6677";
  c.typedSystem = "+proj=longlat +ellps=GRS80 +no_defs";
  c.scale = 2500;
  c.origin = {-12345.678, 98765.4321};
  for (const ControlPoint& p : pts) c.ground.push_back(c.toGround(p.sheetX, p.sheetY));
  c.accuracy = accuracyFrom(c.leaveOneOut, c.scale);
  c.resolutionMm = 0.0254;
  c.resolutionOf = "scan pixel";
  const std::string text = formatCalibration(c);
  const platform::Result<Calibration> back = parseCalibration(text);
  ASSERT_TRUE(back) << back.failure().detail;
  EXPECT_EQ(back->system, c.system);
  EXPECT_EQ(back->typedSystem, c.typedSystem) << "a definition with blanks is kept whole";
  EXPECT_EQ(back->scale, 2500);
  EXPECT_EQ(back->resolutionOf, "scan pixel");
  EXPECT_DOUBLE_EQ(back->resolutionMm, 0.0254);
  EXPECT_EQ(back->origin.x, c.origin.x);
  ASSERT_EQ(back->ground.size(), pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    EXPECT_EQ(back->ground[i].x, c.ground[i].x) << "ground metres with every digit";
    EXPECT_EQ(back->ground[i].y, c.ground[i].y);
  }
  EXPECT_TRUE(back->accuracy.available);
  EXPECT_DOUBLE_EQ(back->accuracy.limitMm, 0.85);
  EXPECT_NEAR(back->accuracy.rmsMm, c.accuracy.rmsMm, 1e-4);
  EXPECT_NE(text.find("#+ check-rms-ground "), std::string::npos);

  // What a reader that takes "#" lines as comments sees: the same sheet
  // calibration, with no system.
  std::string plain;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at + 1);
    if (line.rfind("#", 0) != 0) plain += line;
    at = end + 1;
  }
  const platform::Result<Calibration> older = parseCalibration(plain);
  ASSERT_TRUE(older) << older.failure().detail;
  EXPECT_FALSE(older->hasSystem());
  EXPECT_EQ(older->transform.h, c.transform.h);

  const std::string bad[][2] = {
      {"#+ system\n", "system takes a definition"},
      {"#+ system EPSG:6677\n#+ scale 1000\n", "one ground line per point"},
      {"#+ system EPSG:6677\n#+ scale -3\n", "positive number"},
      {"#+ ground 1\n", "ground takes two numbers"},
  };
  for (const auto& [lines, reason] : bad) {
    const platform::Result<Calibration> parsed = parseCalibration(plain + lines);
    ASSERT_FALSE(parsed) << lines;
    EXPECT_NE(parsed.failure().detail.find(reason), std::string::npos) << parsed.failure().detail;
  }
}

// The verdict: 90 % of the checked points within the limit of the scale.
TEST(Calibration, NationalMapAccuracyVerdict) {
  using R = std::vector<std::optional<double>>;
  struct Case {
    const char* name;
    R residuals;
    double scale;
    bool available, pass;
    double limit;
  } cases[] = {
      {"large scale, all within", R(10, 0.8), 10000, true, true, 0.85},
      {"1:20000 is the small limit", R(10, 0.8), 20000, true, false, 0.51},
      {"unknown scale, small limit", R(10, 0.5), 0, true, true, 0.51},
      {"nine of ten within", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 3.0}, 5000, true, true, 0.85},
      {"eight of ten within", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 2.0, 3.0}, 5000, true, false, 0.85},
      {"unchecked points left out", {std::nullopt, 0.2, 0.3, 0.2, 0.1}, 5000, true, true, 0.85},
      {"nothing checked", {std::nullopt, std::nullopt}, 5000, false, false, 0.85},
  };
  for (const Case& c : cases) {
    const AccuracyStatement a = accuracyFrom(c.residuals, c.scale);
    EXPECT_EQ(a.available, c.available) << c.name;
    EXPECT_EQ(a.pass, c.pass) << c.name;
    EXPECT_DOUBLE_EQ(a.limitMm, c.limit) << c.name;
  }
  const AccuracyStatement a = accuracyFrom({0.3, std::nullopt, 0.4}, 1000);
  EXPECT_EQ(a.checked, 2u);
  EXPECT_DOUBLE_EQ(a.worstMm, 0.4);
  EXPECT_NEAR(a.rmsMm, std::sqrt((0.09 + 0.16) / 2), 1e-12);
}

// A calibration written as QGIS control points and read back gives the
// same presses and ground coordinates, and its system.
TEST(Calibration, QgisPointsRoundTrip) {
  const std::vector<ControlPoint> pts = pressGrid({0.7, 30, 40, 1, 1}, 0.05);
  Calibration c = makeCalibration(pts, fitAll(pts), CalibrationModel::Affine, "2026-12-21T02:00:00Z");
  c.system = "EPSG:6677";
  c.scale = 2500;
  c.origin = {-8000.125, -38000.5};
  for (const ControlPoint& p : pts) c.ground.push_back(c.toGround(p.sheetX, p.sheetY));
  const platform::Result<QgisPoints> back = parseQgisPoints(formatQgisPoints(c));
  ASSERT_TRUE(back) << back.failure().detail;
  EXPECT_EQ(back->system, "EPSG:6677");
  ASSERT_EQ(back->points.size(), pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    EXPECT_EQ(back->points[i].mapX, c.ground[i].x);
    EXPECT_EQ(back->points[i].mapY, c.ground[i].y);
    EXPECT_EQ(back->points[i].sourceX, pts[i].tabletX);
    EXPECT_EQ(back->points[i].sourceY, pts[i].tabletY);
    EXPECT_TRUE(back->points[i].enabled);
  }
  // A file from QGIS: CRLF, a disabled point, and a line that is no point.
  const platform::Result<QgisPoints> q =
      parseQgisPoints("#CRS: EPSG:6668\r\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\r\n"
                      "139.5,35.25,10,-20,0,0,0,0\r\n");
  ASSERT_TRUE(q) << q.failure().detail;
  ASSERT_EQ(q->points.size(), 1u);
  EXPECT_FALSE(q->points[0].enabled);
  EXPECT_EQ(q->points[0].sourceY, -20);
  const platform::Result<QgisPoints> bad = parseQgisPoints("mapX,mapY,sourceX,sourceY\n1,2,x,4\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.failure().detail.find("line 2"), std::string::npos);
}

}  // namespace
}  // namespace mirudan::digitizer
