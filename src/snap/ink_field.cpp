#include "snap/ink_field.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace mirudan::snap {

namespace {

// The margin around the radius a patch carries: room for following the arms
// of a corner or crossing out beyond the stretch where their ink merges.
constexpr double kPatchMargin = 100.0;
// The margin around the radius within which the paper is measured and the
// strokes' centrelines are sought: room for the widest strokes' smoothing.
constexpr double kSearchMargin = 48.0;

// The grey level below which a quarter of `grey` lies brighter: the paper,
// as long as ink covers less than three quarters of it.
double paperLevel(const cv::Mat& grey) {
  std::array<int, 256> histogram{};
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) ++histogram[row[x]];
  }
  const auto brighter = static_cast<long>(grey.total() / 4);
  long seen = 0;
  for (int level = 255; level >= 0; --level) {
    seen += histogram[level];
    if (seen > brighter) return level;
  }
  return 0;
}

// The pixels within `half` of `at` (patch coordinates), clipped to an image
// of cols x rows.
cv::Rect squareAround(const Eigen::Vector2d& at, double half, int cols, int rows) {
  const int x0 = std::max(0, static_cast<int>(std::floor(at.x() - half)));
  const int y0 = std::max(0, static_cast<int>(std::floor(at.y() - half)));
  const int x1 = std::min(cols, static_cast<int>(std::ceil(at.x() + half)));
  const int y1 = std::min(rows, static_cast<int>(std::ceil(at.y() + half)));
  return cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

}  // namespace

PatchWindow patchWindow(ScanPoint raw, double radius, std::int64_t imageWidth, std::int64_t imageHeight) {
  const double half = std::max(radius, 1.0) + kPatchMargin;
  auto c0 = static_cast<std::int64_t>(std::floor(raw.u - half));
  auto r0 = static_cast<std::int64_t>(std::floor(raw.v - half));
  auto c1 = static_cast<std::int64_t>(std::ceil(raw.u + half));
  auto r1 = static_cast<std::int64_t>(std::ceil(raw.v + half));
  c0 = std::max<std::int64_t>(c0, 0);
  r0 = std::max<std::int64_t>(r0, 0);
  c1 = std::min(c1, imageWidth);
  r1 = std::min(r1, imageHeight);
  if (c1 <= c0 || r1 <= r0) return {};
  return {c0, r0, static_cast<int>(c1 - c0), static_cast<int>(r1 - r0)};
}

double InkField::at(const Eigen::Vector2d& p) const {
  const double x = p.x() - origin.x() - 0.5;
  const double y = p.y() - origin.y() - 0.5;
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= density.cols || y0 + 1 >= density.rows) return 0;
  const double fx = x - x0;
  const double fy = y - y0;
  const float* r0 = density.ptr<float>(y0);
  const float* r1 = density.ptr<float>(y0 + 1);
  return (r0[x0] * (1 - fx) + r0[x0 + 1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x0 + 1] * fx) * fy;
}

bool InkField::inside(const Eigen::Vector2d& p, double margin) const {
  const Eigen::Vector2d q = p - origin;
  return q.x() >= margin && q.y() >= margin && q.x() <= density.cols - margin && q.y() <= density.rows - margin;
}

bool InkField::onPatch(const Eigen::Vector2d& p, double margin) const {
  return p.x() >= margin && p.y() >= margin && p.x() <= grey.cols - margin && p.y() <= grey.rows - margin;
}

std::optional<InkField> measureInk(const GreyPatch& patch, ScanPoint raw, double radius) {
  if (patch.width < 8 || patch.height < 8) return std::nullopt;
  InkField field;
  field.raw = {raw.u - static_cast<double>(patch.col0), raw.v - static_cast<double>(patch.row0)};
  // A position off the patch by more than the radius has no ink within it.
  if (field.raw.x() < -radius || field.raw.y() < -radius || field.raw.x() > patch.width + radius ||
      field.raw.y() > patch.height + radius) {
    return std::nullopt;
  }

  // The centrelines are sought in the part of the patch around the
  // position (`work`, in whose frame the filters below run); the rest of
  // the patch is for following a junction's arms (inkAt).
  const cv::Mat grey(patch.height, patch.width, CV_8U, const_cast<std::uint8_t*>(patch.grey.data()));
  field.grey = grey;
  cv::Rect searched;
  {
    const double half = radius + kSearchMargin;
    const int x0 = std::max(0, static_cast<int>(std::floor(field.raw.x() - half)));
    const int y0 = std::max(0, static_cast<int>(std::floor(field.raw.y() - half)));
    const int x1 = std::min(patch.width, static_cast<int>(std::ceil(field.raw.x() + half)));
    const int y1 = std::min(patch.height, static_cast<int>(std::ceil(field.raw.y() + half)));
    searched = cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
  }
  if (searched.width < 8 || searched.height < 8) return std::nullopt;
  field.work = searched;
  const cv::Mat work = grey(searched);
  const int cols = work.cols, rows = work.rows;
  field.origin = {searched.x, searched.y};
  const Eigen::Vector2d local = field.raw - field.origin;
  field.paper = paperLevel(work);

  // Only the parts the search reaches are converted and smoothed (views
  // into the whole, so that the filters see the pixels beyond their edges).
  auto region = [&](double half) { return squareAround(local, half, cols, rows); };
  cv::Mat ink(rows, cols, CV_32F);
  auto convert = [&](const cv::Rect& rect) {
    cv::Mat view = ink(rect);
    work(rect).convertTo(view, CV_32F, -1.0, field.paper);
  };

  // Ink within the radius: the lightly smoothed density reaches the least ink
  // at a pixel whose centre lies within it.
  const double around = radius + 12.0;
  const cv::Rect lightRect = region(around + 2.0);
  if (lightRect.width < 3 || lightRect.height < 3) return std::nullopt;
  convert(region(around + 8.0));
  cv::Mat light(rows, cols, CV_32F);
  {
    cv::Mat view = light(lightRect);
    cv::GaussianBlur(ink(lightRect), view, cv::Size(), 1.0, 1.0, cv::BORDER_REPLICATE);
  }
  const double rx = local.x() - 0.5;
  const double ry = local.y() - 0.5;
  auto nearPeak = [&](double within) {
    double peak = 0;
    const int y0 = std::max(0, static_cast<int>(std::floor(ry - within)));
    const int y1 = std::min(rows - 1, static_cast<int>(std::ceil(ry + within)));
    const int x0 = std::max(0, static_cast<int>(std::floor(rx - within)));
    const int x1 = std::min(cols - 1, static_cast<int>(std::ceil(rx + within)));
    for (int y = y0; y <= y1; ++y) {
      const float* row = light.ptr<float>(y);
      for (int x = x0; x <= x1; ++x) {
        if ((x - rx) * (x - rx) + (y - ry) * (y - ry) <= within * within) peak = std::max(peak, double(row[x]));
      }
    }
    return peak;
  };
  if (nearPeak(radius) < kLeastInk) return std::nullopt;

  // The strokes' width: twice the distance from the middle of the
  // half-density band to its edge, the median over the band's middle pixels,
  // so that a junction's wider blob does not count.
  const double peak = nearPeak(around);
  cv::Mat band(rows, cols, CV_8U);
  {
    cv::Mat view = band(lightRect);
    cv::compare(light(lightRect), peak * 0.5, view, cv::CMP_GE);
  }
  cv::Mat distance(rows, cols, CV_32F);
  {
    cv::Mat view = distance(lightRect);
    cv::distanceTransform(band(lightRect), view, cv::DIST_L2, cv::DIST_MASK_3);
  }
  std::vector<float> middles;
  for (int y = lightRect.y + 1; y + 1 < lightRect.y + lightRect.height; ++y) {
    for (int x = lightRect.x + 1; x + 1 < lightRect.x + lightRect.width; ++x) {
      if ((x - rx) * (x - rx) + (y - ry) * (y - ry) > around * around) continue;
      const float d = distance.at<float>(y, x);
      if (d <= 0) continue;
      bool top = true;
      for (int dy = -1; dy <= 1 && top; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (distance.at<float>(y + dy, x + dx) > d) {
            top = false;
            break;
          }
        }
      }
      if (top) middles.push_back(d);
    }
  }
  double width = 1.0;
  if (!middles.empty()) {
    std::nth_element(middles.begin(), middles.begin() + middles.size() / 2, middles.end());
    width = std::max(1.0, 2.0 * middles[middles.size() / 2] - 1.0);
  }
  field.width = width;
  field.sigma = std::max(1.2, 0.3 * width);
  field.reach = radius + 2.0 * width + 2.0 * field.sigma + 2.0;
  return field;
}

bool findCentrelines(InkField& field) {
  const cv::Mat work = field.grey(field.work);
  const int cols = work.cols, rows = work.rows;
  const Eigen::Vector2d local = field.raw - field.origin;
  auto region = [&](double half) { return squareAround(local, half, cols, rows); };
  cv::Mat ink(rows, cols, CV_32F);
  {
    const cv::Rect rect = region(field.reach + 8.0 * field.sigma + 8.0);
    cv::Mat view = ink(rect);
    work(rect).convertTo(view, CV_32F, -1.0, field.paper);
  }
  const double rx = local.x() - 0.5;
  const double ry = local.y() - 0.5;
  field.density = cv::Mat(rows, cols, CV_32F, cv::Scalar(0));
  {
    const cv::Rect densityRect = region(field.reach + 4.0 * field.sigma + 4.0);
    if (densityRect.width < 3 || densityRect.height < 3) return false;
    cv::Mat view = field.density(densityRect);
    // A kernel reaching 3 sigma (the default reaches 4: the last sigma
    // weighs 0.3 % and costs a quarter of the time).
    const int size = 2 * static_cast<int>(std::ceil(3.0 * field.sigma)) + 1;
    cv::GaussianBlur(ink(densityRect), view, cv::Size(size, size), field.sigma, field.sigma, cv::BORDER_REPLICATE);
  }

  // Centreline points: pixels where the density curves down most strongly
  // across one direction and its maximum across that direction lies within
  // the pixel (the second-order fit of the profile across the stroke).
  const double edge = 3.0 * field.sigma + 1.0;
  const cv::Mat& s = field.density;
  double densest = 0;
  struct Candidate {
    RidgePoint point;
    double density;
  };
  std::vector<Candidate> candidates;
  double strongest = 0;
  const int y0 = std::max(1, static_cast<int>(std::floor(ry - field.reach)));
  const int y1 = std::min(rows - 2, static_cast<int>(std::ceil(ry + field.reach)));
  const int x0 = std::max(1, static_cast<int>(std::floor(rx - field.reach)));
  const int x1 = std::min(cols - 2, static_cast<int>(std::ceil(rx + field.reach)));
  for (int y = y0; y <= y1; ++y) {
    const float* up = s.ptr<float>(y - 1);
    const float* row = s.ptr<float>(y);
    const float* down = s.ptr<float>(y + 1);
    for (int x = x0; x <= x1; ++x) {
      const double dx = x - rx;
      const double dy = y - ry;
      if (dx * dx + dy * dy > field.reach * field.reach) continue;
      if (x + 0.5 < edge || y + 0.5 < edge || x + 0.5 > cols - edge || y + 0.5 > rows - edge) continue;
      const double value = row[x];
      densest = std::max(densest, value);
      if (value < kLeastInk * 0.5) continue;
      const double gx = 0.5 * (row[x + 1] - row[x - 1]);
      const double gy = 0.5 * (down[x] - up[x]);
      const double hxx = row[x + 1] - 2.0 * value + row[x - 1];
      const double hyy = down[x] - 2.0 * value + up[x];
      const double hxy = 0.25 * (down[x + 1] - down[x - 1] - up[x + 1] + up[x - 1]);
      // Eigenvalues of the Hessian; the ridge's is the more negative.
      const double mean = 0.5 * (hxx + hyy);
      const double spread = std::sqrt(0.25 * (hxx - hyy) * (hxx - hyy) + hxy * hxy);
      const double across = mean - spread;
      const double along = mean + spread;
      if (across >= 0 || std::abs(across) < 1.5 * std::max(0.0, along)) continue;
      Eigen::Vector2d n;
      if (std::abs(hxy) > 1e-12) {
        n = {hxy, across - hxx};
      } else {
        n = hxx <= hyy ? Eigen::Vector2d(1, 0) : Eigen::Vector2d(0, 1);
      }
      n.normalize();
      const double step = -(n.x() * gx + n.y() * gy) / across;
      const double ox = step * n.x();
      const double oy = step * n.y();
      if (std::abs(ox) > 0.5 || std::abs(oy) > 0.5) continue;
      Candidate c;
      c.point.p = Eigen::Vector2d(x + 0.5 + ox, y + 0.5 + oy) + field.origin;
      c.point.t = {-n.y(), n.x()};
      c.point.strength = -across;
      c.density = value;
      strongest = std::max(strongest, c.point.strength);
      candidates.push_back(c);
    }
  }
  field.peak = densest;
  for (const Candidate& c : candidates) {
    if (c.density >= 0.4 * densest && c.point.strength >= 0.15 * strongest) field.points.push_back(c.point);
  }
  return true;
}

std::optional<InkField> findInk(const GreyPatch& patch, ScanPoint raw, double radius) {
  auto field = measureInk(patch, raw, radius);
  if (!field || !findCentrelines(*field)) return std::nullopt;
  return field;
}

}  // namespace mirudan::snap
