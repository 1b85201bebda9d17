#include "snap/junction.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <Eigen/Cholesky>

#include "snap/stroke.h"

namespace mirudan::snap {

namespace {

// Two centrelines meet at a junction when they cross at more than this angle.
const double kLeastJunctionSine = std::sin(20.0 * M_PI / 180.0);
// Arms leaving a junction in directions this close to opposite may be one
// stroke running through it.
const double kThroughCos = std::cos(30.0 * M_PI / 180.0);
// The spacing of the samples across a stroke, pixels.
constexpr double kStep = 1.0;

Eigen::Vector2d perpendicular(const Eigen::Vector2d& v) { return {-v.y(), v.x()}; }

// The unsmoothed ink at p, none off the patch.
double inkNear(const InkField& field, const Eigen::Vector2d& p) { return field.onPatch(p, 1.0) ? field.inkAt(p) : 0.0; }

// A profile of the unsmoothed ink across a stroke.
struct Across {
  double centre = 0;  // offset of the stroke's centre along the normal
  double width = 0;   // the run above the floor
  double peak = 0;
};

class Profiler {
 public:
  // Profiles of strokes about `width` wide (their ink above a third of
  // their peak).
  Profiler(const InkField& field, double width)
      : field_(field),
        half_(0.5 * width + 4.0),
        middle_(std::max(2.0, 0.5 * width)),
        count_(2 * static_cast<int>(std::ceil(half_ / kStep)) + 1),
        firstMiddle_(std::max(1, (count_ - 1) / 2 - static_cast<int>(middle_ / kStep))),
        lastMiddle_(std::min(count_ - 2, (count_ - 1) / 2 + static_cast<int>(middle_ / kStep))),
        values_(static_cast<std::size_t>(count_)) {}

  double half() const { return half_; }

  // The profile across `normal` at `at`: one stroke whose densest sample lies
  // within the middle of the profile, its ink falling below the floor (a
  // third of `peak`, or of its own peak while none is known) on both sides
  // within the profile. Its centre is the centroid of the ink above the
  // floor, which blur does not move and faint ink beside it does not reach.
  std::optional<Across> at(const Eigen::Vector2d& p, const Eigen::Vector2d& normal, double peak) {
    if (!field_.onPatch(p + normal * half_, 1.5) || !field_.onPatch(p - normal * half_, 1.5)) return std::nullopt;
    // Bilinear samples along the profile, stepped without bounds checks
    // (both ends lie inside the patch).
    {
      const cv::Mat& grey = field_.grey;
      const std::size_t stride = grey.step[0];
      const std::uint8_t* base = grey.ptr<std::uint8_t>(0);
      const auto paper = static_cast<float>(field_.paper);
      auto x = static_cast<float>(p.x() - normal.x() * half_ - 0.5);
      auto y = static_cast<float>(p.y() - normal.y() * half_ - 0.5);
      const auto dx = static_cast<float>(normal.x() * kStep), dy = static_cast<float>(normal.y() * kStep);
      float* out = values_.data();
      for (int k = 0; k < count_; ++k, x += dx, y += dy) {
        const int x0 = static_cast<int>(x);
        const int y0 = static_cast<int>(y);
        const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
        const std::uint8_t* r0 = base + static_cast<std::size_t>(y0) * stride + x0;
        const std::uint8_t* r1 = r0 + stride;
        const float upper = static_cast<float>(r0[0]) + static_cast<float>(r0[1] - r0[0]) * fx;
        const float lower = static_cast<float>(r1[0]) + static_cast<float>(r1[1] - r1[0]) * fx;
        out[k] = paper - (upper + (lower - upper) * fy);
      }
    }
    // The densest sample (of three together) within the middle.
    int top = -1;
    float topSum = 0;
    for (int k = firstMiddle_; k <= lastMiddle_; ++k) {
      const float sum = values_[k - 1] + values_[k] + values_[k + 1];
      if (sum > topSum) {
        topSum = sum;
        top = k;
      }
    }
    const double topValue = topSum / 3.0;
    if (top < 0 || topValue < kLeastInk * 0.5) return std::nullopt;
    if (peak > 0 && (topValue < 0.6 * peak || topValue > 1.6 * peak)) return std::nullopt;
    const double floor = (peak > 0 ? peak : topValue) / 3.0;
    int lo = top, hi = top;
    while (lo > 0 && values_[lo - 1] > floor) --lo;
    while (hi + 1 < count_ && values_[hi + 1] > floor) ++hi;
    if (lo == 0 || hi == count_ - 1) return std::nullopt;
    double mass = 0, moment = 0;
    for (int k = lo; k <= hi; ++k) {
      mass += values_[k] - floor;
      moment += (values_[k] - floor) * (-half_ + kStep * k);
    }
    if (mass <= 0) return std::nullopt;
    return Across{moment / mass, kStep * (hi - lo + 1), topValue};
  }

 private:
  const InkField& field_;
  double half_;
  double middle_;
  int count_;
  int firstMiddle_, lastMiddle_;  // the samples of the profile's middle
  std::vector<float> values_;
};

// An arm: the centres of profiles along a stroke from where it crosses the
// ring, innermost first.
struct ArmStart;

// Where strokes cross the ring of `rho` around `centre`: the centroids of
// the runs of ink along it.
std::vector<Eigen::Vector2d> ringCrossings(const InkField& field, const Eigen::Vector2d& centre, double rho) {
  const int n = static_cast<int>(std::ceil(2.0 * M_PI * rho / kStep));
  std::vector<double> raw(static_cast<std::size_t>(n));
  std::vector<Eigen::Vector2d> unit(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double angle = 2.0 * M_PI * i / n;
    unit[i] = {std::cos(angle), std::sin(angle)};
    raw[i] = (inkNear(field, centre + unit[i] * (rho - 1.0)) + inkNear(field, centre + unit[i] * rho) +
              inkNear(field, centre + unit[i] * (rho + 1.0))) /
             3.0;
  }
  std::vector<double> v(static_cast<std::size_t>(n));
  double most = 0;
  for (int i = 0; i < n; ++i) {
    v[i] = (raw[(i + n - 1) % n] + raw[i] + raw[(i + 1) % n]) / 3.0;
    most = std::max(most, v[i]);
  }
  const double floor = std::max(kLeastInk, 0.3 * most);
  // Runs above the floor, begun after a sample below it so that none is cut.
  int first = -1;
  for (int i = 0; i < n; ++i) {
    if (v[i] <= floor) {
      first = i;
      break;
    }
  }
  std::vector<Eigen::Vector2d> out;
  if (first < 0) return out;
  const double longest = 3.0 * field.width + 4.0 * field.sigma + 6.0;
  for (int k = 1; k <= n; ++k) {
    const int i = (first + k) % n;
    if (v[i] <= floor) continue;
    double mass = 0, moment = 0;
    int length = 0;
    const int start = k;
    for (; k <= n && v[(first + k) % n] > floor; ++k, ++length) {
      mass += v[(first + k) % n] - floor;
      moment += (v[(first + k) % n] - floor) * (k - start);
    }
    if (length * kStep > longest || mass <= 0) continue;
    const double angle = 2.0 * M_PI * (first + start + moment / mass) / n;
    out.push_back(centre + Eigen::Vector2d(std::cos(angle), std::sin(angle)) * rho);
  }
  return out;
}

// Where an arm crosses the ring: a point on its centreline, its direction
// there (away from the ring's centre), the peak and width of its profile.
struct ArmStart {
  Eigen::Vector2d at;
  Eigen::Vector2d outward;
  double peak = 0;
  double width = 0;
};

struct Arm {
  ArmStart start;
  std::vector<Eigen::Vector2d> centres;
  bool open = false;  // the ink went on where following it stopped
};

// The arm crossing the ring at `at`, its direction settled from profiles a
// few pixels either side.
std::optional<ArmStart> startArm(Profiler& profiler, const Eigen::Vector2d& at, const Eigen::Vector2d& centre) {
  ArmStart start;
  Eigen::Vector2d u = (at - centre).normalized();
  Eigen::Vector2d p = at;
  for (int round = 0; round < 4; ++round) {
    const Eigen::Vector2d n = perpendicular(u);
    const auto a = profiler.at(p - u * 3.0, n, 0);
    const auto b = profiler.at(p + u * 3.0, n, 0);
    if (!a || !b) return std::nullopt;
    const Eigen::Vector2d qa = p - u * 3.0 + n * a->centre;
    const Eigen::Vector2d qb = p + u * 3.0 + n * b->centre;
    const Eigen::Vector2d next = (qb - qa).normalized();
    p = 0.5 * (qa + qb);
    start.peak = 0.5 * (a->peak + b->peak);
    start.width = 0.5 * (a->width + b->width);
    const bool settled = next.dot(u) > std::cos(0.5 * M_PI / 180.0);
    u = next;
    if (settled) break;
  }
  if (u.dot(p - centre) < 0) u = -u;
  start.at = p;
  start.outward = u;
  return start;
}

// Centres of profiles a pixel apart along a stroke from `from` in
// `direction`, for `reach` pixels, for as long as the profiles show the one
// stroke at the arm's width and peak; a stray profile is let pass unless
// `firstMiss` ends it. Whether it went the whole reach.
bool follow(Profiler& profiler, const ArmStart& start, Eigen::Vector2d from, Eigen::Vector2d direction, double reach,
            bool firstMiss, std::vector<Eigen::Vector2d>& centres) {
  const std::size_t first = centres.size();
  int misses = 0;
  for (double s = 1.0; s <= reach; s += 1.0) {
    const Eigen::Vector2d q = from + direction;
    const Eigen::Vector2d n = perpendicular(direction);
    const auto r = profiler.at(q, n, start.peak);
    from = q;
    if (!r || r->width < 0.75 * start.width - kStep || r->width > 1.33 * start.width + kStep) {
      if (firstMiss || ++misses > 2) return false;
      continue;
    }
    misses = 0;
    const Eigen::Vector2d c = q + n * r->centre;
    centres.push_back(c);
    from = c;
    if (centres.size() >= first + 5) direction = (c - centres[centres.size() - 5]).normalized();
  }
  return true;
}

// The arm followed from its start out for `length` pixels and in towards
// the ring's centre for `inward`; inwards the first miss is the merged ink
// near the junction.
std::optional<Arm> followArm(Profiler& profiler, const ArmStart& start, double length, double inward) {
  Arm arm;
  arm.start = start;
  std::vector<Eigen::Vector2d> in, out;
  follow(profiler, start, start.at, -start.outward, inward, true, in);
  arm.open = follow(profiler, start, start.at, start.outward, length, false, out);
  if (in.size() + out.size() < 6) return std::nullopt;
  arm.centres.assign(in.rbegin(), in.rend());
  arm.centres.push_back(start.at);
  arm.centres.insert(arm.centres.end(), out.begin(), out.end());
  return arm;
}

// An arm followed `more` pixels farther out, where it went on so far.
void extendArm(Profiler& profiler, Arm& arm, double more) {
  if (!arm.open || arm.centres.size() < 5) return;
  const Eigen::Vector2d last = arm.centres.back();
  const Eigen::Vector2d direction = (last - arm.centres[arm.centres.size() - 5]).normalized();
  arm.open = follow(profiler, arm.start, last, direction, more, false, arm.centres);
}

// A centreline fitted to points in the frame of `origin` and `along`: a
// line, or, where `mayBend` (points on both sides of the origin, so that no
// bend is extrapolated), a parabola where the points bend clearly more than
// they scatter. With the RMS of the points about it.
struct Fitted {
  Stroke curve;
  double rms = 0;
};
std::optional<Fitted> fitCurve(const std::vector<Eigen::Vector2d>& points, const Eigen::Vector2d& origin,
                               const Eigen::Vector2d& along, bool mayBend) {
  if (points.size() < 6) return std::nullopt;
  Fitted fitted;
  Stroke& curve = fitted.curve;
  curve.origin = origin;
  curve.along = along;
  curve.normal = perpendicular(along);
  Eigen::Matrix3d normal3 = Eigen::Matrix3d::Zero();
  Eigen::Vector3d right3 = Eigen::Vector3d::Zero();
  double squares = 0;
  double lo = 1e9, hi = -1e9;
  for (const auto& p : points) {
    const Eigen::Vector2d d = p - origin;
    const double t = d.dot(curve.along);
    const double r = d.dot(curve.normal);
    const Eigen::Vector3d row(1, t, t * t);
    normal3 += row * row.transpose();
    right3 += row * r;
    squares += r * r;
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  const Eigen::Matrix2d normal2 = normal3.topLeftCorner<2, 2>();
  const Eigen::Vector2d right2 = right3.head<2>();
  const Eigen::Vector2d line = normal2.ldlt().solve(right2);
  const double lineRss = std::max(0.0, squares - 2.0 * line.dot(right2) + line.dot(normal2 * line));
  const Eigen::Vector3d bent = normal3.ldlt().solve(right3);
  const double bentRss = std::max(0.0, squares - 2.0 * bent.dot(right3) + bent.dot(normal3 * bent));
  const double count = static_cast<double>(points.size());
  const double scatter = bentRss / (count - 3);
  if (mayBend && lineRss - bentRss > 9.0 * std::max(scatter, 0.0025)) {
    curve.a = bent(0), curve.b = bent(1), curve.c = bent(2);
    fitted.rms = std::sqrt(bentRss / count);
  } else {
    curve.a = line(0), curve.b = line(1);
    fitted.rms = std::sqrt(lineRss / count);
  }
  curve.t0 = lo;
  curve.t1 = hi;
  curve.support = static_cast<int>(points.size());
  return fitted;
}

// A stroke at the junction: one arm (a corner's, a T's stem) or two
// running on through it.
struct Line {
  std::vector<int> arms;
  Stroke curve;
};

double distanceToRay(const Eigen::Vector2d& q, const Eigen::Vector2d& from, const Eigen::Vector2d& direction) {
  const Eigen::Vector2d d = q - from;
  if (d.dot(direction) <= 0) return d.norm();
  return std::abs(d.x() * direction.y() - d.y() * direction.x());
}

// Whether the ink runs on from the arm's innermost centre to `junction`.
bool reaches(const InkField& field, const Arm& arm, const Eigen::Vector2d& junction) {
  const Eigen::Vector2d from = arm.centres.front();
  const double length = (junction - from).norm();
  if (length < 1.0) return true;
  const Eigen::Vector2d d = (junction - from) / length;
  const Eigen::Vector2d n = perpendicular(d);
  for (double s = 0.5; s < length; s += 1.0) {
    const Eigen::Vector2d q = from + d * s;
    const double ink = (inkNear(field, q - n) + inkNear(field, q) + inkNear(field, q + n)) / 3.0;
    if (ink < 0.4 * arm.start.peak) return false;
  }
  return true;
}

}  // namespace

std::vector<Eigen::Vector2d> findJunctions(const InkField& field, double radius) {
  const Eigen::Vector2d& centre = field.raw;
  const double rho = radius + 2.0 * field.width + 2.0 * field.sigma + 8.0;
  std::vector<ArmStart> starts;
  {
    Profiler profiler(field, field.width);
    for (const Eigen::Vector2d& crossing : ringCrossings(field, centre, rho)) {
      if (auto start = startArm(profiler, crossing, centre)) starts.push_back(*start);
    }
  }
  if (starts.size() < 2) return {};
  // The arms' own width (the field's is measured near the position, where a
  // junction's blob may widen it): the median of their profiles'. It sets
  // how far from the other arms' ink an arm's profiles are clean.
  double width = 0;
  {
    std::vector<double> widths;
    for (const ArmStart& start : starts) widths.push_back(start.width);
    std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
    width = widths[widths.size() / 2];
  }
  Profiler profiler(field, width);
  // Only arms that may meet another within the radius are followed: two
  // arms' lines crossing there at a junction's angle, unless they are one
  // stroke running on.
  const double clear = 1.2 * width + 3.0;
  const double onLine = 0.5 * width + 3.0;
  auto across = [](const Eigen::Vector2d& a, const Eigen::Vector2d& b) { return a.x() * b.y() - a.y() * b.x(); };
  std::vector<char> wanted(starts.size(), 0);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    for (std::size_t j = i + 1; j < starts.size(); ++j) {
      const ArmStart& x = starts[i];
      const ArmStart& y = starts[j];
      const double sine = across(x.outward, y.outward);
      if (x.outward.dot(y.outward) < -kThroughCos && std::abs(across(y.at - x.at, x.outward)) <= onLine) continue;
      if (std::abs(sine) < std::sin(15.0 * M_PI / 180.0)) continue;
      const Eigen::Vector2d meeting = x.at + x.outward * (across(y.at - x.at, y.outward) / sine);
      if ((meeting - centre).norm() > radius + clear) continue;
      wanted[i] = wanted[j] = 1;
    }
  }
  // An arm of a stroke running through is fitted with the arm on the other
  // side; an arm ending at the junction (a corner's, a T's stem) is
  // extrapolated to it, and so followed farther (below) so that its
  // direction holds.
  const double length = std::max(30.0, 3.0 * width);
  const double ending = std::max(90.0, 10.0 * width);
  std::vector<Arm> arms;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (!wanted[i]) continue;
    if (auto arm = followArm(profiler, starts[i], length, rho)) arms.push_back(std::move(*arm));
  }

  // The arms grouped into strokes: two arms leaving in nearly opposite
  // directions whose centres make one smooth centreline are one stroke.
  const double tolerance = 0.3 + 0.05 * width;
  std::vector<Line> lines;
  std::vector<char> grouped(arms.size(), 0);
  for (std::size_t i = 0; i < arms.size(); ++i) {
    if (grouped[i]) continue;
    grouped[i] = 1;
    Line line{{static_cast<int>(i)}, {}};
    std::optional<Fitted> best;
    int partner = -1;
    for (std::size_t j = i + 1; j < arms.size(); ++j) {
      if (grouped[j] || arms[i].start.outward.dot(arms[j].start.outward) > -kThroughCos) continue;
      std::vector<Eigen::Vector2d> both = arms[i].centres;
      both.insert(both.end(), arms[j].centres.begin(), arms[j].centres.end());
      auto fit = fitCurve(both, arms[i].centres.front(), arms[i].start.outward, true);
      if (fit && fit->rms <= tolerance && (!best || fit->rms < best->rms)) {
        best = fit;
        partner = static_cast<int>(j);
      }
    }
    if (partner >= 0) {
      grouped[partner] = 1;
      line.arms.push_back(partner);
      line.curve = best->curve;
    } else {
      extendArm(profiler, arms[i], ending - length);
      const auto fit = fitCurve(arms[i].centres, arms[i].centres.front(), arms[i].start.outward, false);
      if (!fit) continue;
      line.curve = fit->curve;
    }
    lines.push_back(std::move(line));
  }

  // Junctions: two strokes crossing within the radius, the ink of each arm
  // running on to the crossing; fitted again from the centres clear of the
  // other arms' ink, from the crossing found, until it settles.
  std::vector<Eigen::Vector2d> junctions;
  for (std::size_t a = 0; a < lines.size(); ++a) {
    for (std::size_t b = a + 1; b < lines.size(); ++b) {
      auto crossing = crossingOf(lines[a].curve, lines[b].curve, centre);
      if (!crossing || crossing->sine < kLeastJunctionSine || (crossing->at - centre).norm() > radius + clear) continue;
      bool reached = true;
      for (const std::size_t l : {a, b}) {
        for (const int k : lines[l].arms) reached = reached && reaches(field, arms[k], crossing->at);
      }
      if (!reached) continue;
      Eigen::Vector2d junction = crossing->at;
      Stroke curves[2] = {lines[a].curve, lines[b].curve};
      const Line* pair[2] = {&lines[a], &lines[b]};
      bool failed = false;
      for (int round = 0; round < 4 && !failed; ++round) {
        Stroke next[2];
        for (int i = 0; i < 2 && !failed; ++i) {
          // The other stroke's arms as rays from the junction.
          const Line& other = *pair[1 - i];
          const Eigen::Vector2d tangent = curves[1 - i].tangent(curves[1 - i].foot(junction));
          std::vector<Eigen::Vector2d> rays;
          for (const int k : other.arms) {
            rays.push_back(tangent.dot(arms[k].centres.back() - junction) >= 0 ? tangent : Eigen::Vector2d(-tangent));
          }
          std::vector<Eigen::Vector2d> clean;
          for (const int k : pair[i]->arms) {
            for (const Eigen::Vector2d& c : arms[k].centres) {
              bool far = true;
              for (const Eigen::Vector2d& ray : rays) far = far && distanceToRay(c, junction, ray) >= clear;
              if (far) clean.push_back(c);
            }
          }
          const Eigen::Vector2d along = curves[i].tangent(curves[i].foot(junction));
          const auto fit = fitCurve(clean, junction, along, pair[i]->arms.size() == 2);
          if (!fit) {
            failed = true;
          } else {
            next[i] = fit->curve;
          }
        }
        if (failed) break;
        const auto again = crossingOf(next[0], next[1], junction);
        if (!again || again->sine < kLeastJunctionSine) {
          failed = true;
          break;
        }
        const bool settled = (again->at - junction).norm() < 0.01;
        junction = again->at;
        curves[0] = next[0];
        curves[1] = next[1];
        if (settled) break;
      }
      if (failed || (junction - centre).norm() > radius) continue;
      junctions.push_back(junction);
    }
  }
  std::sort(junctions.begin(), junctions.end(), [&](const Eigen::Vector2d& x, const Eigen::Vector2d& y) {
    return (x - centre).squaredNorm() < (y - centre).squaredNorm();
  });
  return junctions;
}

}  // namespace mirudan::snap
