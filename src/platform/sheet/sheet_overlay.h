// What the sheet window draws over the sheet, as the logic tells it: every
// line the drawing view draws, in the modes' millimetres and the station's
// colour numbers, in drawing order (a later line paints over an earlier
// one, as on the station's screen); the lines a take-back removes; and marks
// that stand apart from the drawing (the control points of a calibration).
//
// It is a model, like the screen model: the logic writes it, the sheet
// window reads it and redraws when its version moved. It holds no pixels:
// the window maps every point through its own zoom and pan.
//
// The modes' millimetres are tablet millimetres, or sheet millimetres when
// the run maps its records through a calibration; the overlay then maps them
// back to the tablet (the scan) through the calibration's inverse, so the
// drawing lies over what was traced.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirudan::platform {

class SheetOverlay {
 public:
  // A point in millimetres.
  struct Point {
    float x = 0;
    float y = 0;
  };

  // How a line is drawn: a segment from one point to the other, or one arm
  // of a point's cross, which the window draws about its middle at a size
  // of its own on the screen (on the station's screen the arms are five
  // pixels either side of the point, whatever the zoom).
  enum class Shape : std::uint8_t { Segment, CrossArm };

  struct Line {
    Point from;
    Point to;
    std::uint8_t colour = 7;
    Shape shape = Shape::Segment;
  };

  // A mark: a place the window shows apart from the drawing, in tablet
  // millimetres. Further kinds (a snapped position, say) take their own
  // value and the window its own look for them.
  enum class MarkKind : std::uint8_t {
    ControlPoint,          // a control point taken
    PendingControlPoint,   // the press whose sheet coordinates are being typed
    ExpectedControlPoint,  // where a recalibration expects the next press
    LeftOutControlPoint,   // a control point left out of the fit
  };
  struct Mark {
    Point at;
    MarkKind kind = MarkKind::ControlPoint;
    // Beside the mark (ASCII; empty: nothing): a control point's number and
    // coordinates.
    std::string label;
    // A control point's residual arrow, from `at` to here (tablet
    // millimetres, magnified as the run draws it).
    std::optional<Point> arrowTo;
  };

  // The drawing view draws a line (in the modes' millimetres).
  void line(const Line& line);
  // The last `count` lines are taken back (all of them when fewer).
  void eraseLast(std::size_t count);
  const std::vector<Line>& lines() const { return lines_; }

  // The marks shown from now on, in place of the earlier ones.
  void setMarks(std::vector<Mark> marks);
  const std::vector<Mark>& marks() const { return marks_; }

  // The run maps its records through this calibration (tablet millimetres
  // to sheet millimetres, the plane projective transform h as a calibration
  // holds it). False, with nothing changed, when it cannot be inverted.
  bool setCalibration(const std::array<double, 9>& tabletToDrawing);
  bool calibrated() const { return calibrated_; }
  // The modes' millimetres of a tablet point, and back; false where the
  // transform has no finite value. Without a calibration both are the
  // identity.
  bool toDrawing(double tx, double ty, double& dx, double& dy) const;
  bool toTablet(double dx, double dy, double& tx, double& ty) const;

  // Moves on every change; the window redraws when it differs from the one
  // it drew.
  std::uint64_t version() const { return version_; }

 private:
  std::vector<Line> lines_;
  std::vector<Mark> marks_;
  bool calibrated_ = false;
  std::array<double, 9> forward_{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 9> inverse_{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::uint64_t version_ = 1;
};

}  // namespace mirudan::platform
