// Synthetic scans of known line work for the snapping tests and benchmark:
// straight strokes, polylines and arcs drawn with a round pen of a given
// width, blurred, with grey noise, through an image codec and back, and the
// true centrelines to measure against.
//
// Positions are scan positions: pixel (col, row) covers [col, col+1) x
// [row, row+1), so its centre is at (col + 0.5, row + 0.5).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace mirudan::linework {

struct Vec {
  double x = 0;
  double y = 0;
};

struct Segment {
  Vec a, b;
};

// An arc from angle `from` to angle `to` (radians, to > from, measured from
// the +x axis towards +y), or a whole circle when to - from >= 2 pi.
struct Arc {
  Vec centre;
  double radius = 0;
  double from = 0;
  double to = 0;
};

class Drawing {
 public:
  void line(Vec a, Vec b) { segments_.push_back({a, b}); }
  void polyline(const std::vector<Vec>& points);
  void arc(Vec centre, double radius, double from, double to) { arcs_.push_back({centre, radius, from, to}); }
  void circle(Vec centre, double radius);

  // The nearest point of any centreline to p, and its distance.
  Vec nearest(Vec p) const;
  double distance(Vec p) const;

  // The drawing turned by `radians` about `about` (the sheet turned on the
  // scanner).
  Drawing turned(double radians, Vec about) const;

  const std::vector<Segment>& segments() const { return segments_; }
  const std::vector<Arc>& arcs() const { return arcs_; }

 private:
  std::vector<Segment> segments_;
  std::vector<Arc> arcs_;
};

struct Ink {
  double width = 3.0;     // pen width, pixels
  double blur = 1.0;      // Gaussian blur sigma, pixels (0: none)
  double noise = 10.0;    // grey noise sigma
  int paper = 235;
  int ink = 35;
  unsigned seed = 1;
};

// The drawing on a width x height sheet, 8-bit grey.
cv::Mat render(const Drawing& drawing, int width, int height, const Ink& ink);

enum class Codec { Png, Jpeg75 };
// The image written as `codec` and read back.
cv::Mat throughCodec(const cv::Mat& image, Codec codec);

}  // namespace mirudan::linework
