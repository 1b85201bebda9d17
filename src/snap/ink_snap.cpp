#include "snap/ink_snap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <Eigen/Eigenvalues>

#include "snap/ink_field.h"
#include "snap/junction.h"
#include "snap/stroke.h"

namespace mirudan::snap {

namespace {

// A followed stroke's direction differs by at most this between two fits of
// it, at the same point; a stroke crossing it at a smaller angle than this is
// not told from it.
const double kLargestTurn = 8.0 * M_PI / 180.0;
// How much less sure a stroke's centreline is for every pixel it is extended
// beyond its stretch: about the offset of a turn of a few degrees.
constexpr double kSpread = 0.07;
// The least share of the held stroke's support a piece of it needs to be held
// in its place.
constexpr double kLeastHeldShare = 0.7;
// The track of positions drawn that stands for the stroke followed spans at
// least this many pixels, or four of the strokes' widths.
constexpr double kShortestTrack = 24.0;
constexpr double kLongestTrack = 120.0;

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

// A stroke's profile across it, as a round pen of radius `r` blurred by a
// Gaussian of `sigma` gives it: `level` times the share of the blur that
// falls within the pen's strip, `centre` its offset.
struct PenProfile {
  double level = 0;
  double r = 0;
  double sigma = 1;
  double centre = 0;
  double base = 0;  // the paper's density beside it (the paper level's error)
};

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double normalPdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

// The pen's profile fitted to samples of the density across a stroke
// (Gauss-Newton with damping, from `start`).
std::optional<PenProfile> fitPen(const std::vector<std::pair<double, double>>& samples, PenProfile start) {
  PenProfile pen = start;
  auto residuals = [&](const PenProfile& q, Eigen::VectorXd* r, Eigen::MatrixXd* jacobian) {
    double sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double y = samples[i].first - q.centre;
      const double a = (q.r - y) / q.sigma, b = (q.r + y) / q.sigma;
      const double share = normalCdf(a) + normalCdf(b) - 1.0;
      const double e = q.base + q.level * share - samples[i].second;
      sum += e * e;
      if (r) (*r)(static_cast<long>(i)) = e;
      if (jacobian) {
        const double pa = normalPdf(a), pb = normalPdf(b);
        const auto row = static_cast<long>(i);
        (*jacobian)(row, 0) = share;
        (*jacobian)(row, 1) = q.level * (pa + pb) / q.sigma;
        (*jacobian)(row, 2) = -q.level * (pa * a + pb * b) / q.sigma;
        (*jacobian)(row, 3) = q.level * (pa - pb) / q.sigma;
        (*jacobian)(row, 4) = 1.0;
      }
    }
    return sum;
  };
  const auto n = static_cast<long>(samples.size());
  Eigen::VectorXd r(n);
  Eigen::MatrixXd jacobian(n, 5);
  double damping = 1e-3;
  double cost = residuals(pen, &r, &jacobian);
  for (int iteration = 0; iteration < 30; ++iteration) {
    using Matrix5d = Eigen::Matrix<double, 5, 5>;
    using Vector5d = Eigen::Matrix<double, 5, 1>;
    const Matrix5d normal = jacobian.transpose() * jacobian;
    const Vector5d gradient = jacobian.transpose() * r;
    Matrix5d damped = normal;
    damped.diagonal() += damping * normal.diagonal();
    const Vector5d step = damped.ldlt().solve(-gradient);
    PenProfile next{pen.level + step(0), pen.r + step(1), pen.sigma + step(2), pen.centre + step(3), pen.base + step(4)};
    if (next.sigma < 0.3 || next.r < 0.05 || next.level <= 0) {
      damping *= 10;
      continue;
    }
    const double nextCost = residuals(next, nullptr, nullptr);
    if (nextCost < cost) {
      const bool settled = step.segment<3>(1).norm() < 1e-4;
      pen = next;
      cost = residuals(pen, &r, &jacobian);
      damping = std::max(1e-6, damping * 0.3);
      if (settled) break;
    } else {
      damping *= 10;
      if (damping > 1e6) break;
    }
  }
  if (!std::isfinite(pen.r) || !std::isfinite(pen.sigma)) return std::nullopt;
  return pen;
}

// How far beyond the end of a round pen's centreline the density along it
// falls to half the stroke's: the strip behind the end and the half disc of
// the pen's cap in front of it, blurred.
double halfBeyondEnd(double r, double sigma) {
  const double inside = 2.0 * normalCdf(r / sigma) - 1.0;
  auto density = [&](double x) {
    double cap = 0;
    constexpr int kSteps = 48;
    const double h = r / kSteps;
    for (int k = 0; k < kSteps; ++k) {
      const double along = (k + 0.5) * h;
      const double halfChord = std::sqrt(std::max(0.0, r * r - along * along));
      cap += normalPdf((along - x) / sigma) / sigma * (2.0 * normalCdf(halfChord / sigma) - 1.0) * h;
    }
    return normalCdf(-x / sigma) * inside + cap;
  };
  double lo = -r, hi = r + 6.0 * sigma;
  for (int i = 0; i < 40; ++i) {
    const double mid = 0.5 * (lo + hi);
    (density(mid) > 0.5 * inside ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The end of a stroke's centreline at its start or its finish, where the ink
// ends there. The ink's profile across the stroke a little back from its
// end gives the pen's width and the blur (a round pen, blurred); the density
// along the centreline falls to half the stroke's some way beyond the end,
// which the same pen and blur set. None where the ink goes on or the patch
// does not show it.
std::optional<Eigen::Vector2d> strokeEnd(const InkField& field, const Stroke& stroke, bool atStart) {
  const double sign = atStart ? -1.0 : 1.0;
  const double tEnd = atStart ? stroke.t0 : stroke.t1;
  const double back = std::min(field.width + 2.0 * field.sigma, 0.5 * (stroke.t1 - stroke.t0));
  const Eigen::Vector2d base = stroke.at(tEnd);
  const Eigen::Vector2d direction = stroke.tangent(tEnd) * sign;
  const Eigen::Vector2d inner = stroke.at(tEnd - sign * back);
  const double level = field.at(inner);
  if (level < kLeastInk * 0.5) return std::nullopt;
  const double probe = field.width + 3.0 * field.sigma + 2.0;
  if (!field.inside(base + direction * probe, 1.0)) return std::nullopt;
  // Where the ink goes on there is no end: on along the tangent, or bending
  // away from it (a tightly curved stroke beyond the stretch fitted).
  if (!fallsBelow(field, base, direction, 0.5 * level, probe)) return std::nullopt;
  for (double degrees = -60.0; degrees <= 60.0; degrees += 5.0) {
    const double a = degrees * M_PI / 180.0;
    const Eigen::Vector2d turned(direction.x() * std::cos(a) - direction.y() * std::sin(a),
                                 direction.x() * std::sin(a) + direction.y() * std::cos(a));
    const Eigen::Vector2d q = base + turned * probe;
    if (field.inside(q, 1.0) && field.at(q) >= 0.5 * level) return std::nullopt;
  }
  const Eigen::Vector2d across = stroke.tangent(tEnd - sign * back);
  const Eigen::Vector2d normal(-across.y(), across.x());
  const double reach = 2.0 * field.width + 3.0 * field.sigma + 2.0;
  const auto left = fallsBelow(field, inner, normal, 0.5 * level, reach);
  const auto right = fallsBelow(field, inner, -normal, 0.5 * level, reach);
  if (!left || !right) return std::nullopt;
  // The pen across the stroke.
  const double span = 0.5 * (*left + *right) + 3.0 * field.sigma + 2.0;
  if (!field.inside(inner + normal * span, 1.0) || !field.inside(inner - normal * span, 1.0)) return std::nullopt;
  // The pen is fitted to the unsmoothed ink, averaged along a stretch of the
  // stroke behind its end (less blurred than the density, so that a narrow
  // pen and its blur are told apart better); the density's blur adds the
  // smoothing's.
  std::vector<std::pair<double, double>> samples;
  for (double y = -span; y <= span; y += 0.5) {
    double sum = 0;
    int count = 0;
    for (double along = -2.0; along <= 12.0; along += 1.0) {
      const double t = tEnd - sign * (back + along);
      if (t < stroke.t0 || t > stroke.t1) continue;
      const Eigen::Vector2d q = stroke.at(t) + normal * y;
      if (!field.onPatch(q, 1.0)) continue;
      sum += field.inkAt(q);
      ++count;
    }
    if (count > 0) samples.emplace_back(y, sum / count);
  }
  auto pen = fitPen(samples, {level, 0.5 * (*left + *right), 1.0, 0.5 * (*left - *right)});
  if (pen) pen->sigma = std::sqrt(pen->sigma * pen->sigma + field.sigma * field.sigma);
  if (!pen || pen->r > span) return std::nullopt;
  // Half way between the paper beside the stroke and the stroke's middle.
  const double full = pen->level * (2.0 * normalCdf(pen->r / pen->sigma) - 1.0);
  const auto half = fallsBelow(field, base, direction, pen->base + 0.5 * full, probe);
  if (!half) return std::nullopt;
  return base + direction * (*half - halfBeyondEnd(pen->r, pen->sigma));
}

// A straight line through the points of `stroke` lying at least `clear` from
// `junction`, on the centreline's side of their own (total least squares):
// the stretch next to a corner, where the arms' ink merges and the
// smoothing bends the centre, stays out of it. None with too few points.
struct ArmLine {
  Eigen::Vector2d point;
  Eigen::Vector2d direction;
};
std::optional<ArmLine> armLine(const InkField& field, const Stroke& stroke, const Eigen::Vector2d& junction,
                               double clear, double tolerance) {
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
  return ArmLine{mean, solver.eigenvectors().col(1)};
}

std::optional<Eigen::Vector2d> meet(const ArmLine& first, const ArmLine& second) {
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

// Junctions from the strokes found near the press, where its arms are too
// short to reach the ring findJunctions looks at (the corners of a small
// rectangle): two strokes' centrelines meeting, each stroke reaching the
// meeting point but for the stretch the other's ink hides, the point fitted
// again from the arms' centreline points clear of the merged ink. Those
// within `radius` of the press, nearest first.
std::vector<Eigen::Vector2d> strokeJunctions(const InkField& field, const std::vector<Stroke>& strokes,
                                             double radius) {
  const Eigen::Vector2d& at = field.raw;
  struct Junction {
    Eigen::Vector2d at;
    int support;  // the weaker stroke's
  };
  std::vector<Junction> junctions;
  // Short pieces of ridge in a junction's blob are no strokes of their own.
  const double leastLength = std::max(4.0, field.width);
  auto long_ = [&](const Stroke& s) { return s.t1 - s.t0 >= leastLength; };
  const StrokeSearch search = searchFor(field);
  const double leastSine = std::sin(20.0 * M_PI / 180.0);
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    for (std::size_t j = i + 1; j < strokes.size(); ++j) {
      if (!long_(strokes[i]) || !long_(strokes[j])) continue;
      const auto crossing = crossingOf(strokes[i], strokes[j], at);
      if (!crossing || crossing->sine < leastSine) continue;
      const double angle = std::asin(std::min(1.0, crossing->sine));
      const double merged = 0.5 * field.width / std::tan(0.5 * angle);
      const double hidden = merged + 0.5 * field.width + 2.0 * field.sigma + 2.0;
      bool reached = true;
      for (const Stroke* s : {&strokes[i], &strokes[j]}) {
        const double t = s->foot(crossing->at);
        if (t < s->t0 - hidden || t > s->t1 + hidden) reached = false;
      }
      if (!reached) continue;
      Eigen::Vector2d point = crossing->at;
      const double clear = merged + field.sigma + 1.0;
      const auto first = armLine(field, strokes[i], point, clear, 1.5 * search.tolerance);
      const auto second = armLine(field, strokes[j], point, clear, 1.5 * search.tolerance);
      if (first && second) {
        if (const auto refined = meet(*first, *second); refined && (*refined - point).norm() < clear) point = *refined;
      }
      junctions.push_back({point, std::min(strokes[i].support, strokes[j].support)});
    }
  }
  // Of meeting points close together (the pieces of a junction's blob meet
  // each other and the strokes near it), the best supported counts.
  const double apart = field.width + 2.0 * field.sigma;
  std::vector<Eigen::Vector2d> kept;
  for (const Junction& x : junctions) {
    bool beaten = false;
    for (const Junction& y : junctions) {
      if (y.support > x.support && within(x.at, y.at, apart)) beaten = true;
    }
    if (!beaten && within(x.at, at, radius)) kept.push_back(x.at);
  }
  std::sort(kept.begin(), kept.end(), [&](const Eigen::Vector2d& x, const Eigen::Vector2d& y) {
    return (x - at).squaredNorm() < (y - at).squaredNorm();
  });
  return kept;
}


// Whether another stroke's ink touches a stroke's along its stretch: the ink
// across it, down to half its level, is wider somewhere than the narrowest by
// more than a share (where two strokes meet at a small angle, their inks
// merge and bend the centreline towards the other well before they cross).
bool touched(const InkField& field, const Stroke& stroke) {
  constexpr double kWider = 1.4;
  const double reach = 2.0 * field.width + 3.0 * field.sigma + 2.0;
  const double spacing = std::max(2.0, field.width);
  double narrowest = std::numeric_limits<double>::infinity();
  double widest = 0;
  for (double t = stroke.t0; t <= stroke.t1; t += spacing) {
    const Eigen::Vector2d centre = stroke.at(t);
    const Eigen::Vector2d along = stroke.tangent(t);
    const Eigen::Vector2d normal(-along.y(), along.x());
    const double level = 0.5 * field.at(centre);
    const auto left = fallsBelow(field, centre, normal, level, reach);
    const auto right = fallsBelow(field, centre, -normal, level, reach);
    if (!left || !right) return true;
    narrowest = std::min(narrowest, *left + *right);
    widest = std::max(widest, *left + *right);
  }
  return widest > kWider * narrowest;
}

}  // namespace

std::optional<Snap> snapPress(const GreyPatch& patch, ScanPoint raw, double radius) {
  auto field = measureInk(patch, raw, radius);
  if (!field) return std::nullopt;
  const Eigen::Vector2d& at = field->raw;

  // Corners, crossings and T-junctions within the radius.
  std::vector<Eigen::Vector2d> junctions = findJunctions(*field, radius);
  if (!junctions.empty()) return Snap{toScan(patch, junctions.front()), SnapKind::Junction};
  if (!findCentrelines(*field)) return std::nullopt;
  const std::vector<Stroke> strokes = findStrokes(field->points, searchFor(*field));
  if (strokes.empty()) return std::nullopt;
  junctions = strokeJunctions(*field, strokes, radius);
  if (!junctions.empty()) return Snap{toScan(patch, junctions.front()), SnapKind::Junction};
  std::optional<Eigen::Vector2d> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  // Short pieces of ridge in a junction's blob are no strokes of their own.
  const double leastLength = std::max(4.0, field->width);
  auto long_ = [&](const Stroke& s) { return s.t1 - s.t0 >= leastLength; };

  // Line ends within the radius, but not the ends of strokes at a junction.
  const double nearJunction = field->width + 2.0 * field->sigma + 2.0;
  for (const Stroke& s : strokes) {
    if (!long_(s)) continue;
    for (bool atStart : {true, false}) {
      const auto end = strokeEnd(*field, s, atStart);
      if (!end) continue;
      bool atJunction = false;
      for (const Eigen::Vector2d& junction : junctions) atJunction = atJunction || within(*end, junction, nearJunction);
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
  held_.reset();
  track_.clear();
  sinceLost_ = kRemembered;
}

std::optional<ScanPoint> StrokeFollower::step(const GreyPatch& patch, ScanPoint raw, double radius) {
  // Lets go of the stroke, remembering it for a while.
  auto lost = [this] {
    if (following_) sinceLost_ = 0;
    following_ = false;
    if (sinceLost_ < kRemembered) ++sinceLost_;
    if (sinceLost_ >= kRemembered) {
      held_.reset();
      track_.clear();
    }
  };
  const auto field = findInk(patch, raw, radius);
  if (!field) {
    lost();
    return std::nullopt;
  }
  StrokeSearch search = searchFor(*field);
  if (following_ || sinceLost_ < kRemembered) search.follow = direction_;
  const std::vector<Stroke> strokes = findStrokes(field->points, search);

  const Eigen::Vector2d offset(static_cast<double>(patch.col0), static_cast<double>(patch.row0));
  const Eigen::Vector2d at = field->raw;
  const Eigen::Vector2d last = Eigen::Vector2d(last_.u, last_.v) - offset;
  // The stroke followed so far: the track of the positions drawn onto it,
  // or while that is short, the piece of it last held. A track of a few
  // positions carried on beyond its stretch by more than its own length
  // is not followed where the piece last held is straight and longer: the
  // bend fitted to so few positions is mostly their scatter, and carried
  // that far it leads off the stroke (onto the other's ink at a crossing).
  std::optional<Stroke> held = strokeThrough(track_);
  if (held && held_ && held_->c == 0) {
    const double t = held->foot(at + offset);
    const double stretch = held->t1 - held->t0;
    if (std::max(held->t0 - t, t - held->t1) > stretch && held_->t1 - held_->t0 > stretch) held.reset();
  }
  if (!held && held_) held = *held_;
  if (held) held->origin -= offset;
  // Two fits of the followed stroke agree to a fraction of its width; a
  // stroke crossing it turns off by more than this.
  const double tolerance = std::max(0.8, 0.1 * field->width);
  const double turnCos = std::cos(kLargestTurn);

  // The stroke followed: of those continuing the one held (while following,
  // only those), the one nearest to the last position drawn onto it (the
  // nearest to the hand when none is followed yet), as long as the hand is
  // within the radius of it and not past its end.
  const Eigen::Vector2d& anchor = following_ ? last : at;
  const Stroke* chosen = nullptr;
  Eigen::Vector2d point;
  bool chosenContinues = false;
  double chosenDistance = std::numeric_limits<double>::infinity();
  for (const Stroke& s : strokes) {
    const double t = s.foot(at);
    if (t < s.t0 - 1.0 || t > s.t1 + 1.0) continue;
    const Eigen::Vector2d p = s.at(t);
    if ((p - at).norm() > radius) continue;
    // Beyond the track the tolerance grows, but not for a piece of merged
    // ink, which the other stroke's ink bends: there the track goes on.
    const bool continuing = held && continues(*held, s, p, tolerance, kSpread, turnCos) &&
                            (continues(*held, s, p, tolerance, 0.0, turnCos) || !touched(*field, s));
    if (following_ && held && !continuing) continue;
    const double distance = (s.at(s.foot(anchor)) - anchor).norm();
    if ((continuing && !chosenContinues) || (continuing == chosenContinues && distance < chosenDistance)) {
      chosenDistance = distance;
      chosenContinues = continuing;
      chosen = &s;
      point = p;
    }
  }
  if (chosen) {
    following_ = true;
    sinceLost_ = kRemembered;
    direction_ = chosen->tangent(chosen->foot(point));
    // A piece much shorter than the stroke held (where another stroke's ink
    // hides most of it), or one whose ink another stroke's touches, is drawn
    // onto but not held: a run of such pieces, each bent or turned a little
    // from the last by the other's ink, could lead onto the other stroke.
    last_ = toScan(patch, point);
    if (!held_ || (chosen->support >= kLeastHeldShare * held_->support && !touched(*field, *chosen))) {
      auto kept = std::make_shared<Stroke>(*chosen);
      kept->members.clear();
      kept->origin += offset;
      held_ = std::move(kept);
      level_ = field->at(point);
      // The track: the positions drawn onto held pieces over the last stretch.
      track_.emplace_back(last_.u, last_.v);
      // As long as a parabola follows the stroke's bend to a small fraction
      // of a pixel (a circle of radius R strays from it by some x^4 / 8R^3
      // at x from the middle), so that the track's bend is well measured
      // where it is carried on.
      const double bend = std::max(std::abs(chosen->c), 1e-6);
      const double circle = 0.5 / bend;
      const double longest = std::clamp(2.0 * std::pow(0.4 * circle * circle * circle, 0.25),
                                        std::max(kShortestTrack, 4.0 * field->width), kLongestTrack);
      while (track_.size() > 4 && (track_.back() - track_.front()).norm() > longest) track_.erase(track_.begin());
    }
    return last_;
  }

  // None continues it: where the other stroke's ink hides the one followed
  // (the ink goes on along its continuation and a little beyond), the
  // position is drawn onto the continuation; where the ink ends, or after
  // more than a crossing's stretch, the stroke is lost.
  if (following_ && held) {
    const double t = held->foot(at);
    const Eigen::Vector2d p = held->at(t);
    // How far the hand is past where the stroke was last seen: the end of
    // the track, or of the piece last held where that reaches further.
    double beyond = std::max(held->t0 - t, t - held->t1);
    if (held_) {
      Stroke piece = *held_;
      piece.origin -= offset;
      const double tp = piece.foot(at);
      beyond = std::min(beyond, std::max(piece.t0 - tp, tp - piece.t1));
    }
    const double sense = t >= held->foot(last) ? 1.0 : -1.0;
    const Eigen::Vector2d ahead = held->tangent(t) * sense;
    const double level = 0.5 * level_;
    const double reach = 0.5 * field->width + 2.0 * field->sigma + 1.0;
    const double longest = 6.0 * field->width + 4.0 * field->sigma + 8.0;
    if ((p - at).norm() <= radius && beyond <= longest && field->at(p) >= level &&
        field->at(p + ahead * reach) >= level) {
      last_ = toScan(patch, p);
      return last_;
    }
  }
  lost();
  return std::nullopt;
}

}  // namespace mirudan::snap
