// Strokes fitted to centreline points: each a smooth piece of centreline,
// a line or a parabola in a frame of its own, with the stretch the points
// cover.
#pragma once

#include <optional>
#include <vector>

#include <Eigen/Core>

#include "snap/ink_field.h"

namespace mirudan::snap {

struct Stroke {
  Eigen::Vector2d origin;  // the frame: origin, direction along, normal
  Eigen::Vector2d along;
  Eigen::Vector2d normal;
  double a = 0, b = 0, c = 0;  // offset along the normal: a + b t + c t^2
  double t0 = 0, t1 = 0;       // the stretch the points cover
  int support = 0;             // how many centreline points it carries
  std::vector<int> members;    // their indices

  Eigen::Vector2d at(double t) const { return origin + along * t + normal * (a + (b + c * t) * t); }
  Eigen::Vector2d tangent(double t) const;
  // The parameter of the point nearest to p.
  double foot(const Eigen::Vector2d& p) const;
};

struct StrokeSearch {
  double tolerance = 0.7;       // pixels off the fitted centreline a point may lie
  double directionCos = 0.94;   // cosine of the largest turn of a point's direction
  double gap = 4.0;             // the longest gap in the points along a stroke
  int leastSupport = 5;
  double cornerMargin = 6.0;    // the stretch either side of a corner the ink bends
  // When set, only points whose direction lies within `followCos` of it.
  std::optional<Eigen::Vector2d> follow;
  double followCos = 0.82;
};

// The strokes the points form, the best supported first. Pieces of one
// straight stroke (split where another's ink hides it, or by a corner's
// cut) are joined into one.
std::vector<Stroke> findStrokes(const std::vector<RidgePoint>& points, const StrokeSearch& search);

// Where two strokes' centrelines cross, near `start`, with the sine of the
// angle between them there; none when they do not meet.
struct Crossing {
  Eigen::Vector2d at;
  double sine = 0;
};
std::optional<Crossing> crossingOf(const Stroke& first, const Stroke& second, const Eigen::Vector2d& start);

// A stroke through points taken in order along it (a traced track): a
// parabola in the frame of the chord from the first to the last. None with
// fewer than 4 points or a chord shorter than 2 pixels.
std::optional<Stroke> strokeThrough(const std::vector<Eigen::Vector2d>& track);

// Whether `next`, a stroke fitted on later points, continues `held` at its
// point `p`: held's centreline passes within `tolerance` of p, in a direction
// within `turnCos` (the cosine of the largest turn) of next's there. Beyond
// held's stretch, where its centreline is extended, the tolerance grows by
// `spread` for every pixel. Two fits of one smooth stroke agree where their
// stretches meet; a stroke crossing it differs in direction.
bool continues(const Stroke& held, const Stroke& next, const Eigen::Vector2d& p, double tolerance, double spread,
               double turnCos);

}  // namespace mirudan::snap
