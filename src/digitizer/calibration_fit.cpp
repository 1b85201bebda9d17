#include "digitizer/calibration_fit.h"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace mirudan::digitizer {

namespace {

// Points closer than this count as one place; a point nearer than this to
// the line through the others counts as on it.
constexpr double kToleranceMm = 1.0;
// Models within this much RMS of the best one count as good as it.
constexpr double kPreferWithinMm = 0.1;

struct P2 {
  double x, y;
};

P2 tabletOf(const ControlPoint& p) { return {p.tabletX, p.tabletY}; }
P2 sheetOf(const ControlPoint& p) { return {p.sheetX, p.sheetY}; }

double distance(P2 a, P2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Twice the area of the triangle.
double cross(P2 a, P2 b, P2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Whether all points lie within the tolerance of one line (or of one place).
template <typename Get>
bool allOnOneLine(const std::vector<ControlPoint>& points, Get get) {
  std::size_t bi = 0, bj = 0;
  double best = -1;
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      double d = distance(get(points[i]), get(points[j]));
      if (d > best) best = d, bi = i, bj = j;
    }
  if (best < kToleranceMm) return true;
  for (const ControlPoint& p : points)
    if (std::abs(cross(get(points[bi]), get(points[bj]), get(p))) / best > kToleranceMm) return false;
  return true;
}

// Whether two of the points are at least the tolerance apart.
template <typename Get>
bool apart(const std::vector<ControlPoint>& points, Get get) {
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = i + 1; j < points.size(); ++j)
      if (distance(get(points[i]), get(points[j])) >= kToleranceMm) return true;
  return false;
}

// Whether three points lie on one line: the triangle's smallest height (twice
// its area over its longest side) is within the tolerance.
bool onOneLine(P2 a, P2 b, P2 c) {
  double longest = std::max({distance(a, b), distance(b, c), distance(a, c)});
  if (longest < kToleranceMm) return true;
  return std::abs(cross(a, b, c)) / longest <= kToleranceMm;
}

// Whether four of the points have no three on one line, on the tablet and on
// the sheet: only then is a projective transform determined.
bool haveFourInGeneralPosition(const std::vector<ControlPoint>& pts) {
  const std::size_t n = pts.size();
  auto good = [&](std::size_t a, std::size_t b, std::size_t c) {
    return !onOneLine(tabletOf(pts[a]), tabletOf(pts[b]), tabletOf(pts[c])) &&
           !onOneLine(sheetOf(pts[a]), sheetOf(pts[b]), sheetOf(pts[c]));
  };
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b)
      for (std::size_t c = b + 1; c < n; ++c) {
        if (!good(a, b, c)) continue;
        for (std::size_t d = c + 1; d < n; ++d)
          if (good(a, b, d) && good(a, c, d) && good(b, c, d)) return true;
      }
  return false;
}

bool determines(CalibrationModel model, const std::vector<ControlPoint>& points) {
  if (points.size() < minimumPoints(model)) return false;
  switch (model) {
    case CalibrationModel::Similarity:
      return apart(points, tabletOf) && apart(points, sheetOf);
    case CalibrationModel::Affine:
      return !allOnOneLine(points, tabletOf) && !allOnOneLine(points, sheetOf);
    case CalibrationModel::Projective:
      return haveFourInGeneralPosition(points);
  }
  return false;
}

// sheet x = a x - b y + c, sheet y = b x + a y + d.
SheetTransform fitSimilarity(const std::vector<ControlPoint>& pts) {
  const Eigen::Index n = static_cast<Eigen::Index>(pts.size());
  Eigen::MatrixXd a(2 * n, 4);
  Eigen::VectorXd rhs(2 * n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const ControlPoint& p = pts[static_cast<std::size_t>(i)];
    a.row(2 * i) << p.tabletX, -p.tabletY, 1, 0;
    a.row(2 * i + 1) << p.tabletY, p.tabletX, 0, 1;
    rhs(2 * i) = p.sheetX;
    rhs(2 * i + 1) = p.sheetY;
  }
  Eigen::Vector4d s = a.colPivHouseholderQr().solve(rhs);
  SheetTransform t;
  t.h = {s(0), -s(1), s(2), s(1), s(0), s(3), 0, 0, 1};
  return t;
}

// sheet x = a x + b y + c, sheet y = d x + e y + f.
SheetTransform fitAffine(const std::vector<ControlPoint>& pts) {
  const Eigen::Index n = static_cast<Eigen::Index>(pts.size());
  Eigen::MatrixXd a(n, 3);
  Eigen::MatrixXd rhs(n, 2);
  for (Eigen::Index i = 0; i < n; ++i) {
    const ControlPoint& p = pts[static_cast<std::size_t>(i)];
    a.row(i) << p.tabletX, p.tabletY, 1;
    rhs(i, 0) = p.sheetX;
    rhs(i, 1) = p.sheetY;
  }
  Eigen::MatrixXd s = a.colPivHouseholderQr().solve(rhs);
  SheetTransform t;
  t.h = {s(0, 0), s(1, 0), s(2, 0), s(0, 1), s(1, 1), s(2, 1), 0, 0, 1};
  return t;
}

// The similarity that moves the points' centroid to the origin and gives
// them a mean distance of sqrt(2) from it (conditioning of the projective fit).
Eigen::Matrix3d normalising(const std::vector<P2>& pts) {
  double cx = 0, cy = 0;
  for (const P2& p : pts) cx += p.x, cy += p.y;
  cx /= static_cast<double>(pts.size());
  cy /= static_cast<double>(pts.size());
  double mean = 0;
  for (const P2& p : pts) mean += std::hypot(p.x - cx, p.y - cy);
  mean /= static_cast<double>(pts.size());
  const double s = std::sqrt(2.0) / mean;
  Eigen::Matrix3d t;
  t << s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1;
  return t;
}

// The direct linear transform on normalised points: the homography is the
// right singular vector of the smallest singular value.
SheetTransform fitProjective(const std::vector<ControlPoint>& pts) {
  std::vector<P2> tab, sheet;
  for (const ControlPoint& p : pts) tab.push_back(tabletOf(p)), sheet.push_back(sheetOf(p));
  const Eigen::Matrix3d tt = normalising(tab);
  const Eigen::Matrix3d ts = normalising(sheet);
  const Eigen::Index n = static_cast<Eigen::Index>(pts.size());
  Eigen::MatrixXd a(2 * n, 9);
  for (Eigen::Index i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    Eigen::Vector3d x = tt * Eigen::Vector3d(tab[k].x, tab[k].y, 1);
    Eigen::Vector3d u = ts * Eigen::Vector3d(sheet[k].x, sheet[k].y, 1);
    a.row(2 * i) << -x(0), -x(1), -1, 0, 0, 0, u(0) * x(0), u(0) * x(1), u(0);
    a.row(2 * i + 1) << 0, 0, 0, -x(0), -x(1), -1, u(1) * x(0), u(1) * x(1), u(1);
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
  Eigen::VectorXd v = svd.matrixV().col(8);
  Eigen::Matrix3d hn;
  hn << v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8);
  Eigen::Matrix3d h = ts.inverse() * hn * tt;
  if (h(2, 2) != 0) h /= h(2, 2);
  SheetTransform t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.h[static_cast<std::size_t>(r * 3 + c)] = h(r, c);
  return t;
}

double residualAt(const SheetTransform& t, const ControlPoint& p) {
  double sx, sy;
  if (!t.apply(p.tabletX, p.tabletY, sx, sy)) return INFINITY;
  return std::hypot(sx - p.sheetX, sy - p.sheetY);
}

}  // namespace

const char* modelName(CalibrationModel model) {
  switch (model) {
    case CalibrationModel::Similarity: return "similarity";
    case CalibrationModel::Affine: return "affine";
    case CalibrationModel::Projective: return "projective";
  }
  return "";
}

std::size_t minimumPoints(CalibrationModel model) { return static_cast<std::size_t>(model) + 2; }

bool SheetTransform::apply(double x, double y, double& sx, double& sy) const {
  const double w = h[6] * x + h[7] * y + h[8];
  if (w == 0) return false;
  sx = (h[0] * x + h[1] * y + h[2]) / w;
  sy = (h[3] * x + h[4] * y + h[5]) / w;
  return std::isfinite(sx) && std::isfinite(sy);
}

bool onTabletMm(double xmm, double ymm) {
  const double range = static_cast<double>(kTabletRange) / 10;
  return std::abs(xmm) <= range && std::abs(ymm) <= range;  // false for NaN too
}

bool onTablet(const DigitizerRecord& record) {
  return std::abs(record.x) <= kTabletRange && std::abs(record.y) <= kTabletRange;
}

RecordProblem SheetTransform::map(DigitizerRecord& record) const {
  if (!onTablet(record)) return RecordProblem::OffTablet;
  const double x = static_cast<double>(record.x) / 10, y = static_cast<double>(record.y) / 10;
  // A place beyond the w = 0 line from the tablet's origin (where w is h9)
  // maps through the line's far side, to no place of the sheet.
  if (!((h[6] * x + h[7] * y + h[8]) * h[8] > 0)) return RecordProblem::CannotMap;
  double sx, sy;
  if (!apply(x, y, sx, sy)) return RecordProblem::CannotMap;
  const float mx = static_cast<float>(sx * 10);
  const float my = static_cast<float>(sy * 10);
  if (!std::isfinite(mx) || !std::isfinite(my)) return RecordProblem::CannotMap;
  record.x = mx;
  record.y = my;
  return RecordProblem::None;
}

AreaProblem checkArea(const SheetTransform& t, double x0, double y0, double x1, double y1) {
  const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  int positive = 0, negative = 0;
  for (const auto& c : corners) {
    const double w = t.h[6] * c[0] + t.h[7] * c[1] + t.h[8];
    if (w > 0) ++positive;
    else if (w < 0) ++negative;
  }
  if (positive != 4 && negative != 4) return AreaProblem::Horizon;
  for (const auto& c : corners) {
    double sx, sy;
    if (!t.apply(c[0], c[1], sx, sy) || !std::isfinite(static_cast<float>(sx * 10)) ||
        !std::isfinite(static_cast<float>(sy * 10)))
      return AreaProblem::Overflow;
  }
  return AreaProblem::None;
}

AreaProblem checkTabletArea(const SheetTransform& t, const std::vector<ControlPoint>& points) {
  double x0 = 0, y0 = 0, x1 = kTabletWidthMm, y1 = kTabletHeightMm;
  for (const ControlPoint& p : points) {
    x0 = std::min(x0, p.tabletX), x1 = std::max(x1, p.tabletX);
    y0 = std::min(y0, p.tabletY), y1 = std::max(y1, p.tabletY);
  }
  return checkArea(t, x0, y0, x1, y1);
}

std::optional<SheetTransform> fitModel(CalibrationModel model, const std::vector<ControlPoint>& points) {
  if (!determines(model, points)) return std::nullopt;
  switch (model) {
    case CalibrationModel::Similarity: return fitSimilarity(points);
    case CalibrationModel::Affine: return fitAffine(points);
    case CalibrationModel::Projective: return fitProjective(points);
  }
  return std::nullopt;
}

std::optional<std::size_t> suspectPoint(const ModelFit& fit) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < fit.leaveOneOut.size(); ++i) {
    if (!fit.leaveOneOut[i]) continue;
    if (!best || *fit.leaveOneOut[i] > *fit.leaveOneOut[*best]) best = i;
  }
  return best;
}

CalibrationFit fitAll(const std::vector<ControlPoint>& points) {
  CalibrationFit out;
  const std::size_t n = points.size();
  for (int m = 0; m < kModelCount; ++m) {
    const CalibrationModel model = static_cast<CalibrationModel>(m);
    ModelFit& fit = out.models[static_cast<std::size_t>(m)];
    std::optional<SheetTransform> t = fitModel(model, points);
    if (!t || checkTabletArea(*t, points) != AreaProblem::None) continue;
    fit.available = true;
    fit.transform = *t;
    double sum = 0;
    for (const ControlPoint& p : points) {
      double r = residualAt(*t, p);
      fit.residual.push_back(r);
      sum += r * r;
      fit.worst = std::max(fit.worst, r);
    }
    fit.rms = std::sqrt(sum / static_cast<double>(n));
    fit.leaveOneOut.assign(n, std::nullopt);
    if (n < 4) continue;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<ControlPoint> rest = points;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
      if (std::optional<SheetTransform> without = fitModel(model, rest))
        fit.leaveOneOut[i] = residualAt(*without, points[i]);
    }
  }
  double best = INFINITY;
  for (const ModelFit& f : out.models)
    if (f.available) best = std::min(best, f.rms);
  for (int m = 0; m < kModelCount; ++m) {
    const ModelFit& f = out.models[static_cast<std::size_t>(m)];
    if (f.available && f.rms <= best + kPreferWithinMm) {
      out.preferred = static_cast<CalibrationModel>(m);
      break;
    }
  }
  // The suspect comes from the leave-one-out residuals of the model that
  // fits best judged by those residuals themselves (the smallest RMS of
  // them): each point is then predicted by a fit it took no part in. A
  // simpler model that cannot follow the sheet (the affine one on a sheet
  // seen in perspective) misses every point and would point at one falsely;
  // a model with more freedom than the sheet needs bends towards a
  // mis-pressed point and spreads its error over its neighbours.
  const ModelFit* from = nullptr;
  double bestLoo = INFINITY;
  for (const ModelFit& f : out.models) {
    if (!f.available || f.leaveOneOut.empty()) continue;
    double sumLoo = 0;
    bool complete = true;
    for (const auto& l : f.leaveOneOut) {
      if (!l) complete = false;
      else sumLoo += *l * *l;
    }
    if (complete && sumLoo < bestLoo) bestLoo = sumLoo, from = &f;
  }
  if (from) {
    out.suspect = suspectPoint(*from);
    // A fit that holds every point to within 0.1 mm has nothing to point at.
    if (out.suspect && !(*from->leaveOneOut[*out.suspect] > kPreferWithinMm)) out.suspect.reset();
  }
  return out;
}

PointProblem checkPress(const std::vector<ControlPoint>& taken, double x, double y) {
  for (const ControlPoint& q : taken)
    if (distance({x, y}, tabletOf(q)) < kToleranceMm) return PointProblem::SamePlace;
  return PointProblem::None;
}

PointProblem checkNewPoint(const std::vector<ControlPoint>& taken, const ControlPoint& p) {
  if (checkPress(taken, p.tabletX, p.tabletY) != PointProblem::None) return PointProblem::SamePlace;
  for (const ControlPoint& q : taken)
    if (distance(sheetOf(p), sheetOf(q)) < kToleranceMm) return PointProblem::SameSheet;
  return PointProblem::None;
}

PointProblem checkPointSet(const std::vector<ControlPoint>& points) {
  if (points.size() >= 3 && (allOnOneLine(points, tabletOf) || allOnOneLine(points, sheetOf)))
    return PointProblem::Collinear;
  return PointProblem::None;
}

}  // namespace mirudan::digitizer
