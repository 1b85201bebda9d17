// The ink of a grey patch around a position: the grey levels turned into
// ink density (paper level minus grey), smoothed at a scale set by the
// strokes' width, and the centreline points found on it to a fraction of a
// pixel from the second derivatives across each stroke.
#pragma once

#include <optional>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "snap/grey_patch.h"

namespace mirudan::snap {

// A point of a stroke's centreline in patch coordinates (the patch's top-left
// corner at (0, 0), pixel centres at +0.5), with the stroke's direction there
// (unit, either sense) and how strongly the ink curves across it.
struct RidgePoint {
  Eigen::Vector2d p;
  Eigen::Vector2d t;
  double strength = 0;
};

struct InkField {
  cv::Mat grey;             // the patch's grey levels, CV_8U (a view of the patch)
  double paper = 0;         // the paper's grey level
  cv::Mat density;          // smoothed ink density, CV_32F, one value a pixel,
                            // over the part of the patch searched
  Eigen::Vector2d origin{0, 0};  // where that part begins on the patch
  cv::Rect work;            // that part
  double sigma = 0;         // the smoothing's scale, pixels
  double width = 0;         // the strokes' width estimated from the ink, pixels
  double peak = 0;          // the density on the strokes near the position
  Eigen::Vector2d raw;      // the position in patch coordinates
  double reach = 0;         // centreline points are sought this far from raw
  std::vector<RidgePoint> points;

  // The smoothed density at a patch position, bilinear; 0 off the part
  // searched.
  double at(const Eigen::Vector2d& p) const;
  // The unsmoothed ink density (paper level minus grey) at a patch
  // position, bilinear; p must lie at least a pixel inside the patch.
  double inkAt(const Eigen::Vector2d& p) const {
    const double x = p.x() - 0.5;
    const double y = p.y() - 0.5;
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const double fx = x - x0;
    const double fy = y - y0;
    const std::uint8_t* r0 = grey.ptr<std::uint8_t>(y0) + x0;
    const std::uint8_t* r1 = r0 + grey.step[0];
    const double g = (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
    return paper - g;
  }
  // Whether p lies at least `margin` pixels inside the part searched (where
  // `at` holds the density).
  bool inside(const Eigen::Vector2d& p, double margin) const;
  // Whether p lies at least `margin` pixels inside the patch (where `inkAt`
  // reads).
  bool onPatch(const Eigen::Vector2d& p, double margin) const;
};

// The ink within `radius` of `raw` (scan positions and pixels), or none when
// no ink lies within the radius. The field views the patch's grey levels:
// it is valid while the patch is. The least ink density that counts as ink
// sets how faint a stroke may be against the paper.
inline constexpr double kLeastInk = 40.0;
std::optional<InkField> findInk(const GreyPatch& patch, ScanPoint raw, double radius);

// The same in two steps: the ink's presence, paper level and width
// (density and points left empty), then its centreline points (false when
// the part searched is too small to hold them).
std::optional<InkField> measureInk(const GreyPatch& patch, ScanPoint raw, double radius);
bool findCentrelines(InkField& field);

}  // namespace mirudan::snap
