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
  cv::Mat density;          // smoothed ink density, CV_32F, one value a pixel
  double sigma = 0;         // the smoothing's scale, pixels
  double width = 0;         // the strokes' width estimated from the ink, pixels
  double peak = 0;          // the density on the strokes near the position
  Eigen::Vector2d raw;      // the position in patch coordinates
  double reach = 0;         // centreline points are sought this far from raw
  std::vector<RidgePoint> points;

  // The smoothed density at a patch position, bilinear; 0 off the patch.
  double at(const Eigen::Vector2d& p) const;
  // Whether p lies at least `margin` pixels inside the patch.
  bool inside(const Eigen::Vector2d& p, double margin) const;
};

// The ink within `radius` of `raw` (scan positions and pixels), or none when
// no ink lies within the radius. The least ink density that counts as ink
// sets how faint a stroke may be against the paper.
inline constexpr double kLeastInk = 40.0;
std::optional<InkField> findInk(const GreyPatch& patch, ScanPoint raw, double radius);

}  // namespace mirudan::snap
