/*
 * Draws segments and arcs as a synthetic grey scan and measures distances to their centrelines.
 * Both rest on one nearest-point search over the shapes: render() asks it how far a pixel lies
 * from the line work and turns that into pen coverage, then grey, blur and noise. A change to the
 * search therefore moves the picture and the truth it is measured against together.
 */
#include "render/line_work.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace mirudan::linework {

namespace {

Vec nearestOnSegment(const Segment& s, Vec p) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  const double length2 = dx * dx + dy * dy;
  // A segment of zero length would divide by zero; t = 0 makes it the point a.
  double t = length2 > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return {s.a.x + t * dx, s.a.y + t * dy};
}

Vec onArc(const Arc& a, double angle) { return {a.centre.x + a.radius * std::cos(angle), a.centre.y + a.radius * std::sin(angle)}; }

// atan2 gives an angle in -pi to pi, so it is first brought into the turn that starts at a.from.
// With from = 3 and to = 4, -2.78 becomes 3.50 and lies on the arc. In the gap the nearer end
// wins, the first on a tie.
Vec nearestOnArc(const Arc& a, Vec p) {
  double angle = std::atan2(p.y - a.centre.y, p.x - a.centre.x);
  if (a.to - a.from >= 2 * M_PI) return onArc(a, angle);
  while (angle < a.from) angle += 2 * M_PI;
  while (angle >= a.from + 2 * M_PI) angle -= 2 * M_PI;
  if (angle <= a.to) return onArc(a, angle);
  const Vec first = onArc(a, a.from), last = onArc(a, a.to);
  const double d1 = std::hypot(first.x - p.x, first.y - p.y);
  const double d2 = std::hypot(last.x - p.x, last.y - p.y);
  return d1 <= d2 ? first : last;
}

Vec turnedAbout(Vec p, double c, double s, Vec about) {
  const double x = p.x - about.x, y = p.y - about.y;
  return {about.x + c * x - s * y, about.y + s * x + c * y};
}

}  // namespace

void Drawing::polyline(const std::vector<Vec>& points) {
  for (std::size_t i = 1; i < points.size(); ++i) line(points[i - 1], points[i]);
}

// The span of exactly 2 pi takes the whole-circle branch of nearestOnArc.
void Drawing::circle(Vec centre, double radius) { arc(centre, radius, 0, 2 * M_PI); }

Vec Drawing::nearest(Vec p) const {
  Vec best = p;
  double bestDistance = std::numeric_limits<double>::infinity();
  auto consider = [&](Vec q) {
    const double d = std::hypot(q.x - p.x, q.y - p.y);
    if (d < bestDistance) {
      bestDistance = d;
      best = q;
    }
  };
  for (const Segment& s : segments_) consider(nearestOnSegment(s, p));
  for (const Arc& a : arcs_) consider(nearestOnArc(a, p));
  return best;
}

double Drawing::distance(Vec p) const {
  const Vec q = nearest(p);
  return std::hypot(q.x - p.x, q.y - p.y);
}

Drawing Drawing::turned(double radians, Vec about) const {
  const double c = std::cos(radians), s = std::sin(radians);
  Drawing out;
  for (const Segment& seg : segments_) out.line(turnedAbout(seg.a, c, s, about), turnedAbout(seg.b, c, s, about));
  // turnedAbout turns from +x towards +y, as arc angles do, so adding `radians` to both ends
  // matches the moved centre.
  for (const Arc& a : arcs_) out.arc(turnedAbout(a.centre, c, s, about), a.radius, a.from + radians, a.to + radians);
  return out;
}

cv::Mat render(const Drawing& drawing, int width, int height, const Ink& ink) {
  // Coverage of each pixel by the pen, 8 x 8 samples where the edge passes.
  cv::Mat coverage(height, width, CV_32F);
  const double half = 0.5 * ink.width;
  constexpr int kSamples = 8;
  for (int row = 0; row < height; ++row) {
    float* out = coverage.ptr<float>(row);
    for (int col = 0; col < width; ++col) {
      const double d = drawing.distance({col + 0.5, row + 0.5});
      // No sample lies farther than 0.71 from the pixel's centre, so beyond 0.75 either side of
      // the pen's edge the answer is certain. A 3 pixel pen is sampled only between 0.75 and 2.25.
      if (d >= half + 0.75) {
        out[col] = 0;
      } else if (d <= half - 0.75) {
        out[col] = 1;
      } else {
        int inside = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            const Vec p{col + (sx + 0.5) / kSamples, row + (sy + 0.5) / kSamples};
            if (drawing.distance(p) <= half) ++inside;
          }
        }
        out[col] = static_cast<float>(inside) / (kSamples * kSamples);
      }
    }
  }
  // With paper 235 and ink 35, half coverage gives 135.
  cv::Mat grey = ink.paper - coverage * (ink.paper - ink.ink);
  if (ink.blur > 0) cv::GaussianBlur(grey, grey, cv::Size(), ink.blur, ink.blur, cv::BORDER_REPLICATE);
  // Added after the blur, which would otherwise smooth the grain; the same seed repeats the same
  // noise.
  if (ink.noise > 0) {
    cv::RNG rng(ink.seed);
    cv::Mat noise(height, width, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, ink.noise);
    grey += noise;
  }
  cv::Mat out;
  // Rounds and saturates, so noise cannot wrap paper of 235 past 255 to black.
  grey.convertTo(out, CV_8U);
  return out;
}

cv::Mat throughCodec(const cv::Mat& image, Codec codec) {
  std::vector<std::uint8_t> bytes;
  if (codec == Codec::Png) {
    cv::imencode(".png", image, bytes);
  } else {
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 75});
  }
  return cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
}

}  // namespace mirudan::linework
