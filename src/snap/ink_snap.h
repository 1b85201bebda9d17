// Ink snapping: a position on a scan drawn onto the centreline of the ink
// near it, to a fraction of a pixel.
//
// A press goes to the nearest point of a centreline within the radius, or to
// a corner, crossing or line end within it (where two centrelines meet, the
// intersection of the lines fitted on either side; at a line's end, the end
// of its centreline). With no ink within the radius it stays where it is.
//
// A follower draws a stream of positions (a traced curve) onto the stroke it
// is following: at a crossing it keeps to the stroke that continues the one
// followed, in place and in direction, and where the other stroke's ink hides
// it, draws the positions onto its continuation. Where the ink ends or the
// hand leaves it by more than the radius it gives the raw position until it
// finds a stroke again.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "snap/grey_patch.h"

namespace mirudan::snap {

struct Stroke;

enum class SnapKind { Centreline, Junction, End };

struct Snap {
  ScanPoint at;
  SnapKind kind = SnapKind::Centreline;
};

// `patch` holds the scan around `raw` (at least patchWindow(raw, radius)
// where the image allows); `radius` is in scan pixels. None: no ink within
// the radius, the position stays.
std::optional<Snap> snapPress(const GreyPatch& patch, ScanPoint raw, double radius);

class StrokeFollower {
 public:
  // The streamed position drawn onto the stroke being followed, or none when
  // no stroke is followed there (the raw position is used).
  std::optional<ScanPoint> step(const GreyPatch& patch, ScanPoint raw, double radius);
  // Forgets the stroke (a new curve starts).
  void reset();

 private:
  bool following_ = false;
  // The stroke followed, in scan positions, and the ink density on its
  // centreline: the next positions keep to the stroke that continues it.
  std::shared_ptr<const Stroke> held_;
  double level_ = 0;
  // The positions drawn onto it over the last stretch, in scan positions.
  std::vector<Eigen::Vector2d> track_;
  Eigen::Vector2d direction_{1, 0};
  // Positions since the stroke was lost: for a few more the stroke's
  // direction still chooses which stroke is taken up again, so that one
  // lost over a crossing is not exchanged for the other.
  int sinceLost_ = kRemembered;
  static constexpr int kRemembered = 8;
  ScanPoint last_;
};

}  // namespace mirudan::snap
