#include "snap/stroke.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

#include <Eigen/Cholesky>

namespace mirudan::snap {

namespace {

// A stroke's points, in its frame: t along, r the offset across.
struct Framed {
  int index;
  double t;
  double r;
};

// Fits the offset across as a line, or as a parabola where the points bend
// clearly more than their scatter (a line's residual well above the
// parabola's): straight strokes stay straight when extended to a corner.
// Where two lines meeting at a break fit clearly better still, the points
// turn a corner rather than a curve: gives the break's parameter and leaves
// the stroke unfitted.
// Least squares over a few basis functions of the parameter, by the normal
// equations (small and well conditioned on a centred parameter): the
// coefficients and the residual sum of squares.
template <int N, typename Basis>
std::pair<Eigen::Matrix<double, N, 1>, double> leastSquares(const std::vector<Framed>& framed, double mean, Basis basis) {
  Eigen::Matrix<double, N, N> normal = Eigen::Matrix<double, N, N>::Zero();
  Eigen::Matrix<double, N, 1> right = Eigen::Matrix<double, N, 1>::Zero();
  double squares = 0;
  for (const Framed& f : framed) {
    const Eigen::Matrix<double, N, 1> row = basis(f.t - mean);
    normal += row * row.transpose();
    right += row * f.r;
    squares += f.r * f.r;
  }
  const Eigen::Matrix<double, N, 1> fit = normal.ldlt().solve(right);
  // RSS = r'r - 2 x'A'r + x'A'Ax
  const double rss = squares - 2.0 * fit.dot(right) + fit.dot(normal * fit);
  return {fit, std::max(0.0, rss)};
}

std::optional<double> fitOffset(Stroke& stroke, const std::vector<Framed>& framed) {
  const auto n = static_cast<long>(framed.size());
  double mean = 0;
  for (const Framed& f : framed) mean += f.t;
  mean /= static_cast<double>(n);
  const auto [line, lineRss] = leastSquares<2>(framed, mean, [](double t) { return Eigen::Vector2d(1, t); });
  double a = line(0), b = line(1), c = 0;
  if (n >= 8) {
    const auto [bent, bentRss] =
        leastSquares<3>(framed, mean, [](double t) { return Eigen::Vector3d(1, t, t * t); });
    const double scatter = bentRss / static_cast<double>(n - 3);
    if (lineRss - bentRss > 9.0 * std::max(scatter, 0.0025)) {
      // A corner: two lines with a break between the first and last fifth.
      double bestRss = bentRss;
      double bestBreak = 0;
      const double lo = framed.front().t, hi = framed.back().t;
      for (int k = 1; k < 16; ++k) {
        const double at = lo + (hi - lo) * (0.2 + 0.6 * k / 16.0);
        const double shift = at - mean;
        const auto [fit, rss] = leastSquares<3>(framed, mean, [shift](double t) {
          return Eigen::Vector3d(1, t - shift, std::max(0.0, t - shift));
        });
        if (rss < bestRss) {
          bestRss = rss;
          bestBreak = at;
        }
      }
      if (bestRss < 0.5 * bentRss) return bestBreak;
      a = bent(0), b = bent(1), c = bent(2);
    }
  }
  // Back to the uncentred parameter: offset(t) = a + b (t - m) + c (t - m)^2.
  stroke.a = a - b * mean + c * mean * mean;
  stroke.b = b - 2.0 * c * mean;
  stroke.c = c;
  return std::nullopt;
}

}  // namespace

Eigen::Vector2d Stroke::tangent(double t) const { return (along + normal * (b + 2.0 * c * t)).normalized(); }

double Stroke::foot(const Eigen::Vector2d& p) const {
  double t = (p - origin).dot(along);
  for (int i = 0; i < 6; ++i) {
    const Eigen::Vector2d d = at(t) - p;
    const Eigen::Vector2d d1 = along + normal * (b + 2.0 * c * t);
    const Eigen::Vector2d d2 = normal * (2.0 * c);
    const double f = d.dot(d1);
    const double f1 = d1.squaredNorm() + d.dot(d2);
    if (f1 <= 1e-12) break;
    const double step = f / f1;
    t -= step;
    if (std::abs(step) < 1e-6) break;
  }
  return t;
}

std::vector<Stroke> findStrokes(const std::vector<RidgePoint>& points, const StrokeSearch& search) {
  std::vector<int> open;
  for (int i = 0; i < static_cast<int>(points.size()); ++i) {
    if (!search.follow || std::abs(points[i].t.dot(*search.follow)) >= search.followCos) open.push_back(i);
  }
  std::vector<Stroke> strokes;
  std::vector<char> used(points.size(), 0);
  std::vector<char> triedSeed(points.size(), 0);
  const double seedReach = std::max(6.0, 2.0 * search.gap);

  while (true) {
    // The seed: the point whose own line gathers the most points nearby.
    int seed = -1;
    int seedCount = 0;
    for (int i : open) {
      if (used[i] || triedSeed[i]) continue;
      const RidgePoint& pi = points[i];
      const Eigen::Vector2d ni(-pi.t.y(), pi.t.x());
      int count = 0;
      for (int j : open) {
        if (used[j]) continue;
        const Eigen::Vector2d d = points[j].p - pi.p;
        if (std::abs(d.dot(ni)) <= search.tolerance && std::abs(d.dot(pi.t)) <= seedReach &&
            std::abs(points[j].t.dot(pi.t)) >= search.directionCos) {
          ++count;
        }
      }
      if (count > seedCount) {
        seedCount = count;
        seed = i;
      }
    }
    if (seed < 0 || seedCount < search.leastSupport) break;
    triedSeed[seed] = 1;

    Stroke stroke;
    stroke.origin = points[seed].p;
    stroke.along = points[seed].t;
    stroke.normal = {-stroke.along.y(), stroke.along.x()};
    std::vector<Framed> members;
    double reach = seedReach;
    // The stretch of the seed's frame the stroke may take: cut short at a
    // corner, beyond the stretch the corner's other arm bends the ink.
    double low = -1e9, high = 1e9;
    for (int round = 0; round < 6; ++round) {
      std::vector<Framed> gathered;
      for (int j : open) {
        if (used[j]) continue;
        const Eigen::Vector2d d = points[j].p - stroke.origin;
        const double t = d.dot(stroke.along);
        if (std::abs(t) > reach || t < low || t > high) continue;
        const double r = d.dot(stroke.normal);
        const double off = r - (stroke.a + (stroke.b + stroke.c * t) * t);
        if (std::abs(off) > search.tolerance) continue;
        if (std::abs(points[j].t.dot(stroke.tangent(t))) < search.directionCos) continue;
        gathered.push_back({j, t, r});
      }
      // Keep the run of points around the seed without a longer gap.
      std::sort(gathered.begin(), gathered.end(), [](const Framed& x, const Framed& y) { return x.t < y.t; });
      auto centre = std::find_if(gathered.begin(), gathered.end(), [&](const Framed& f) { return f.index == seed; });
      if (centre == gathered.end()) {
        centre = std::min_element(gathered.begin(), gathered.end(),
                                  [](const Framed& x, const Framed& y) { return std::abs(x.t) < std::abs(y.t); });
      }
      if (centre == gathered.end()) break;
      auto first = centre;
      while (first != gathered.begin() && first->t - std::prev(first)->t <= search.gap) --first;
      auto last = centre;
      while (std::next(last) != gathered.end() && std::next(last)->t - last->t <= search.gap) ++last;
      std::vector<Framed> run(first, std::next(last));
      if (static_cast<int>(run.size()) < search.leastSupport) break;
      if (const auto corner = fitOffset(stroke, run)) {
        // Keep the seed's side of the corner, short of the bent stretch.
        const double bent = search.cornerMargin;
        const long before = std::count_if(run.begin(), run.end(), [&](const Framed& f) { return f.t < *corner - bent; });
        const long after = std::count_if(run.begin(), run.end(), [&](const Framed& f) { return f.t > *corner + bent; });
        const bool seedBefore = std::abs(*corner) < bent ? before >= after : *corner > 0;
        if (seedBefore) {
          high = *corner - bent;
        } else {
          low = *corner + bent;
        }
        std::vector<Framed> side;
        for (const Framed& f : run) {
          if (f.t >= low && f.t <= high) side.push_back(f);
        }
        run = std::move(side);
        if (static_cast<int>(run.size()) < search.leastSupport) break;
        // The other arm makes a line of its own; this one is fitted as one.
        fitOffset(stroke, run);
      }
      const bool grown = run.size() > members.size();
      members = std::move(run);
      reach = 1e9;
      if (!grown && round > 1) break;
    }
    if (static_cast<int>(members.size()) < search.leastSupport) continue;
    stroke.t0 = members.front().t;
    stroke.t1 = members.back().t;
    stroke.support = static_cast<int>(members.size());
    for (const Framed& f : members) {
      used[f.index] = 1;
      stroke.members.push_back(f.index);
    }
    strokes.push_back(stroke);
  }

  // Joins straight pieces lying on one line: the smaller into the larger,
  // refitted in the larger's frame, as long as the union stays one line.
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < strokes.size() && !joined; ++i) {
      for (std::size_t j = 0; j < strokes.size() && !joined; ++j) {
        Stroke& big = strokes[i];
        const Stroke& small = strokes[j];
        if (i == j || big.support < small.support || big.c != 0 || small.c != 0) continue;
        if (std::abs(big.along.dot(small.along)) < 0.995) continue;
        bool onLine = true;
        double lo = 1e9, hi = -1e9;
        for (const double t : {small.t0, small.t1}) {
          const Eigen::Vector2d p = small.at(t);
          const double tb = (p - big.origin).dot(big.along);
          lo = std::min(lo, tb);
          hi = std::max(hi, tb);
          if ((big.at(tb) - p).norm() > 1.5 * search.tolerance) onLine = false;
        }
        const double gapBetween = std::max(lo - big.t1, big.t0 - hi);
        if (!onLine || gapBetween > search.gap) continue;
        std::vector<Framed> all;
        for (const std::vector<int>* m : {&std::as_const(big.members), &small.members}) {
          for (int k : *m) {
            const Eigen::Vector2d d = points[k].p - big.origin;
            all.push_back({k, d.dot(big.along), d.dot(big.normal)});
          }
        }
        std::sort(all.begin(), all.end(), [](const Framed& x, const Framed& y) { return x.t < y.t; });
        Stroke merged = big;
        if (fitOffset(merged, all) || merged.c != 0) continue;
        merged.t0 = all.front().t;
        merged.t1 = all.back().t;
        merged.support = static_cast<int>(all.size());
        merged.members.insert(merged.members.end(), small.members.begin(), small.members.end());
        big = std::move(merged);
        strokes.erase(strokes.begin() + static_cast<long>(j));
        joined = true;
      }
    }
  }
  return strokes;
}

std::optional<Crossing> crossingOf(const Stroke& first, const Stroke& second, const Eigen::Vector2d& start) {
  Eigen::Vector2d x = start;
  for (int i = 0; i < 8; ++i) {
    const double ta = first.foot(x);
    const double tb = second.foot(x);
    const Eigen::Vector2d pa = first.at(ta), da = first.tangent(ta);
    const Eigen::Vector2d pb = second.at(tb), db = second.tangent(tb);
    const double cross = da.x() * db.y() - da.y() * db.x();
    if (std::abs(cross) < 1e-6) return std::nullopt;
    // pa + s da = pb + q db
    const Eigen::Vector2d d = pb - pa;
    const double s = (d.x() * db.y() - d.y() * db.x()) / cross;
    const Eigen::Vector2d next = pa + da * s;
    const bool settled = (next - x).norm() < 1e-4;
    x = next;
    if (settled) break;
  }
  const double ta = first.foot(x);
  const double tb = second.foot(x);
  if ((first.at(ta) - x).norm() > 0.05 || (second.at(tb) - x).norm() > 0.05) return std::nullopt;
  const Eigen::Vector2d da = first.tangent(ta), db = second.tangent(tb);
  return Crossing{x, std::abs(da.x() * db.y() - da.y() * db.x())};
}

std::optional<Stroke> strokeThrough(const std::vector<Eigen::Vector2d>& track) {
  if (track.size() < 4) return std::nullopt;
  const Eigen::Vector2d chord = track.back() - track.front();
  if (chord.norm() < 2.0) return std::nullopt;
  Stroke stroke;
  stroke.origin = track.front();
  stroke.along = chord.normalized();
  stroke.normal = {-stroke.along.y(), stroke.along.x()};
  std::vector<Framed> framed;
  for (const Eigen::Vector2d& p : track) {
    const Eigen::Vector2d d = p - stroke.origin;
    framed.push_back({0, d.dot(stroke.along), d.dot(stroke.normal)});
  }
  double mean = 0;
  for (const Framed& f : framed) mean += f.t;
  mean /= static_cast<double>(framed.size());
  const auto [fit, rss] = leastSquares<3>(framed, mean, [](double t) { return Eigen::Vector3d(1, t, t * t); });
  stroke.a = fit(0) - fit(1) * mean + fit(2) * mean * mean;
  stroke.b = fit(1) - 2.0 * fit(2) * mean;
  stroke.c = fit(2);
  const auto [lo, hi] = std::minmax_element(framed.begin(), framed.end(),
                                            [](const Framed& x, const Framed& y) { return x.t < y.t; });
  stroke.t0 = lo->t;
  stroke.t1 = hi->t;
  stroke.support = static_cast<int>(track.size());
  return stroke;
}

bool continues(const Stroke& held, const Stroke& next, const Eigen::Vector2d& p, double tolerance, double spread,
               double turnCos) {
  const double t = held.foot(p);
  const double beyond = std::max({0.0, held.t0 - t, t - held.t1});
  if ((held.at(t) - p).norm() > tolerance + spread * beyond) return false;
  return std::abs(held.tangent(t).dot(next.tangent(next.foot(p)))) >= turnCos;
}

}  // namespace mirudan::snap
