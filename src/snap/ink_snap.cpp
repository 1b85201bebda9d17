#include "snap/ink_snap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Eigenvalues>

#include "snap/ink_field.h"
#include "snap/stroke.h"

namespace mirudan::snap {

namespace {

// Two centrelines meet at a junction when they cross at more than this angle;
// pieces of one smooth curve meet at less.
const double kLeastJunctionSine = std::sin(20.0 * M_PI / 180.0);

StrokeSearch searchFor(const InkField& field) {
  StrokeSearch search;
  search.tolerance = std::max(0.7, 0.12 * field.width);
  search.gap = 2.5 * field.width + 2.0 * field.sigma + 4.0;
  search.cornerMargin = 0.5 * field.width + field.sigma;
  return search;
}

ScanPoint toScan(const GreyPatch& patch, const Eigen::Vector2d& p) {
  return {p.x() + static_cast<double>(patch.col0), p.y() + static_cast<double>(patch.row0)};
}

// Where the density along `from` + q `direction` first falls below `level`,
// searched up to `length`; none when it stays above.
std::optional<double> fallsBelow(const InkField& field, const Eigen::Vector2d& from, const Eigen::Vector2d& direction,
                                 double level, double length) {
  constexpr double kStep = 0.25;
  double before = field.at(from);
  for (double q = kStep; q <= length; q += kStep) {
    const double value = field.at(from + direction * q);
    if (value < level) {
      const double share = before > value ? (before - level) / (before - value) : 0.0;
      return q - kStep + kStep * share;
    }
    before = value;
  }
  return std::nullopt;
}

// The end of a stroke's centreline at its start or its finish, where the ink
// ends there: the density along the centreline falls to half the stroke's,
// and the end lies half the stroke's width (measured the same way across it)
// back from that point, as a round pen ends a line. None where the ink goes
// on or the patch does not show it.
std::optional<Eigen::Vector2d> strokeEnd(const InkField& field, const Stroke& stroke, bool atStart) {
  const double sign = atStart ? -1.0 : 1.0;
  const double tEnd = atStart ? stroke.t0 : stroke.t1;
  const double back = std::min(field.width, 0.5 * (stroke.t1 - stroke.t0));
  const Eigen::Vector2d base = stroke.at(tEnd);
  const Eigen::Vector2d direction = stroke.tangent(tEnd) * sign;
  const Eigen::Vector2d inner = stroke.at(tEnd - sign * back);
  const double level = field.at(inner);
  if (level < kLeastInk * 0.5) return std::nullopt;
  const double probe = field.width + 3.0 * field.sigma + 2.0;
  if (!field.inside(base + direction * probe, 1.0)) return std::nullopt;
  const auto half = fallsBelow(field, base, direction, 0.5 * level, probe);
  if (!half) return std::nullopt;
  const Eigen::Vector2d across = stroke.tangent(tEnd - sign * back);
  const Eigen::Vector2d normal(-across.y(), across.x());
  const double reach = 2.0 * field.width + 3.0 * field.sigma + 2.0;
  const auto left = fallsBelow(field, inner, normal, 0.5 * level, reach);
  const auto right = fallsBelow(field, inner, -normal, 0.5 * level, reach);
  if (!left || !right) return std::nullopt;
  return base + direction * (*half - 0.5 * (*left + *right));
}

// A straight line through the points of `stroke` lying at least `clear` from
// `junction`, on the centreline's side of their own (total least squares):
// the stretch next to a corner, where the arms' ink merges and the
// smoothing bends the centre, stays out of it. None with too few points.
struct Line {
  Eigen::Vector2d point;
  Eigen::Vector2d direction;
};
std::optional<Line> armLine(const InkField& field, const Stroke& stroke, const Eigen::Vector2d& junction, double clear,
                            double tolerance) {
  // The arm's side of the junction, or both sides where the stroke runs
  // through it (a crossing); the pieces of the same arm beyond the stroke's
  // own stretch count too.
  const double tJunction = stroke.foot(junction);
  const bool through = tJunction > stroke.t0 + clear && tJunction < stroke.t1 - clear;
  const double side = 0.5 * (stroke.t0 + stroke.t1) >= tJunction ? 1.0 : -1.0;
  std::vector<Eigen::Vector2d> arm;
  for (const RidgePoint& r : field.points) {
    if ((r.p - junction).norm() < clear) continue;
    const double t = stroke.foot(r.p);
    if (!through && (t - tJunction) * side < clear) continue;
    if ((stroke.at(t) - r.p).norm() > tolerance) continue;
    if (std::abs(r.t.dot(stroke.tangent(t))) < 0.94) continue;
    arm.push_back(r.p);
  }
  if (arm.size() < 4) return std::nullopt;
  Eigen::Vector2d mean = Eigen::Vector2d::Zero();
  for (const auto& p : arm) mean += p;
  mean /= static_cast<double>(arm.size());
  Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
  for (const auto& p : arm) scatter += (p - mean) * (p - mean).transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(scatter);
  return Line{mean, solver.eigenvectors().col(1)};
}

std::optional<Eigen::Vector2d> meet(const Line& first, const Line& second) {
  const Eigen::Vector2d& da = first.direction;
  const Eigen::Vector2d& db = second.direction;
  const double cross = da.x() * db.y() - da.y() * db.x();
  if (std::abs(cross) < 0.2) return std::nullopt;
  const Eigen::Vector2d d = second.point - first.point;
  return first.point + da * ((d.x() * db.y() - d.y() * db.x()) / cross);
}

bool within(const Eigen::Vector2d& p, const Eigen::Vector2d& centre, double radius) {
  return (p - centre).squaredNorm() <= radius * radius;
}

}  // namespace

std::optional<Snap> snapPress(const GreyPatch& patch, ScanPoint raw, double radius) {
  const auto field = findInk(patch, raw, radius);
  if (!field) return std::nullopt;
  const std::vector<Stroke> strokes = findStrokes(field->points, searchFor(*field));
  if (strokes.empty()) return std::nullopt;
  const Eigen::Vector2d& at = field->raw;

  // Corners and crossings: where two strokes' centrelines meet within the
  // radius, each stroke reaching the meeting point but for the stretch the
  // other's ink hides.
  std::optional<Eigen::Vector2d> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  struct Junction {
    Eigen::Vector2d at;
    int support;  // the weaker stroke's
  };
  std::vector<Junction> junctions;
  // Short pieces of ridge in a junction's blob are no strokes of their own.
  const double leastLength = std::max(4.0, field->width);
  auto long_ = [&](const Stroke& s) { return s.t1 - s.t0 >= leastLength; };
  const StrokeSearch search = searchFor(*field);
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    for (std::size_t j = i + 1; j < strokes.size(); ++j) {
      if (!long_(strokes[i]) || !long_(strokes[j])) continue;
      const auto crossing = crossingOf(strokes[i], strokes[j], at);
      if (!crossing || crossing->sine < kLeastJunctionSine) continue;
      const double angle = std::asin(std::min(1.0, crossing->sine));
      const double merged = 0.5 * field->width / std::tan(0.5 * angle);
      const double hidden = merged + 0.5 * field->width + 2.0 * field->sigma + 2.0;
      bool reached = true;
      for (const Stroke* s : {&strokes[i], &strokes[j]}) {
        const double t = s->foot(crossing->at);
        if (t < s->t0 - hidden || t > s->t1 + hidden) reached = false;
      }
      if (!reached) continue;
      // The meeting point again from the arms clear of the merged ink.
      Eigen::Vector2d point = crossing->at;
      const double clear = merged + field->sigma + 1.0;
      const auto first = armLine(*field, strokes[i], point, clear, 1.5 * search.tolerance);
      const auto second = armLine(*field, strokes[j], point, clear, 1.5 * search.tolerance);
      if (first && second) {
        if (const auto refined = meet(*first, *second); refined && (*refined - point).norm() < clear) point = *refined;
      }
      junctions.push_back({point, std::min(strokes[i].support, strokes[j].support)});
    }
  }
  // Of meeting points close together (the pieces of a junction's blob meet
  // each other and the strokes near it), the best supported counts.
  const double apart = field->width + 2.0 * field->sigma;
  std::vector<Eigen::Vector2d> kept;
  for (const Junction& x : junctions) {
    bool beaten = false;
    for (const Junction& y : junctions) {
      if (y.support > x.support && within(x.at, y.at, apart)) beaten = true;
    }
    if (beaten) continue;
    kept.push_back(x.at);
    const double distance = (x.at - at).norm();
    if (distance <= radius && distance < bestDistance) {
      bestDistance = distance;
      best = x.at;
    }
  }
  if (best) return Snap{toScan(patch, *best), SnapKind::Junction};

  // Line ends within the radius, but not the ends of strokes at a junction.
  const double nearJunction = field->width + 2.0 * field->sigma + 2.0;
  for (const Stroke& s : strokes) {
    if (!long_(s)) continue;
    for (bool atStart : {true, false}) {
      const auto end = strokeEnd(*field, s, atStart);
      if (!end) continue;
      bool atJunction = false;
      for (const Eigen::Vector2d& junction : kept) atJunction = atJunction || within(*end, junction, nearJunction);
      if (atJunction) continue;
      const double distance = (*end - at).norm();
      if (distance <= radius && distance < bestDistance) {
        bestDistance = distance;
        best = *end;
      }
    }
  }
  if (best) return Snap{toScan(patch, *best), SnapKind::End};

  // The nearest point of a centreline, within the stretch its points cover.
  for (const Stroke& s : strokes) {
    const double t = std::clamp(s.foot(at), s.t0, s.t1);
    const Eigen::Vector2d p = s.at(t);
    const double distance = (p - at).norm();
    if (distance < bestDistance) {
      bestDistance = distance;
      best = p;
    }
  }
  if (!best || bestDistance > radius + 0.5 * field->width) return std::nullopt;
  return Snap{toScan(patch, *best), SnapKind::Centreline};
}

void StrokeFollower::reset() {
  following_ = false;
  sinceLost_ = kRemembered;
}

std::optional<ScanPoint> StrokeFollower::step(const GreyPatch& patch, ScanPoint raw, double radius) {
  // Lets go of the stroke, remembering its direction for a while.
  auto lost = [this] {
    if (following_) sinceLost_ = 0;
    following_ = false;
    if (sinceLost_ < kRemembered) ++sinceLost_;
  };
  const auto field = findInk(patch, raw, radius);
  if (!field) {
    lost();
    return std::nullopt;
  }
  StrokeSearch search = searchFor(*field);
  if (following_ || sinceLost_ < kRemembered) search.follow = direction_;
  const std::vector<Stroke> strokes = findStrokes(field->points, search);

  // The stroke followed: the one nearest to the last position drawn onto it
  // (the nearest to the hand when none is followed yet), as long as the hand
  // is within the radius of it and not past its end.
  const Eigen::Vector2d at = field->raw;
  const Eigen::Vector2d last(last_.u - static_cast<double>(patch.col0), last_.v - static_cast<double>(patch.row0));
  const Eigen::Vector2d& anchor = following_ ? last : at;
  const Stroke* chosen = nullptr;
  Eigen::Vector2d point;
  double chosenDistance = std::numeric_limits<double>::infinity();
  for (const Stroke& s : strokes) {
    const double t = s.foot(at);
    if (t < s.t0 - 1.0 || t > s.t1 + 1.0) continue;
    const Eigen::Vector2d p = s.at(t);
    if ((p - at).norm() > radius) continue;
    const double distance = (s.at(s.foot(anchor)) - anchor).norm();
    if (distance < chosenDistance) {
      chosenDistance = distance;
      chosen = &s;
      point = p;
    }
  }
  if (!chosen) {
    lost();
    return std::nullopt;
  }
  following_ = true;
  sinceLost_ = kRemembered;
  direction_ = chosen->tangent(chosen->foot(point));
  last_ = toScan(patch, point);
  return last_;
}

}  // namespace mirudan::snap
