// The calibration file: a fitted calibration as kept for later runs, as text
// of one keyword line per item (lines end with LF).
//
// Lines whose first word is "#+" carry what a calibration in a coordinate
// system and its accuracy statement add (the system, the ground coordinates,
// the map's scale, the check-point errors). Readers that take "#" lines as
// comments skip them and still get a complete sheet calibration: the point
// lines keep sheet millimetres at the map's scale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digitizer/calibration_fit.h"
#include "platform/system/result.h"

namespace mirudan::digitizer {

// Ground coordinates of a control point (metres in the calibration's
// system, easting and northing).
struct GroundPoint {
  double x = 0;
  double y = 0;
};

// How good the registration is: the leave-one-out residuals of the chosen
// model (each point checked against the fit made without it), against the
// National Map Accuracy Standard: 90 % of well-defined points within 0.85 mm
// on the paper for maps larger than 1:20 000, within 0.51 mm at 1:20 000 and
// smaller (0.51 mm when the scale is not known).
struct AccuracyStatement {
  bool available = false;   // with 4 or more points that were checked
  std::size_t checked = 0;  // points with a leave-one-out residual
  std::size_t within = 0;   // of them, within the limit
  double rmsMm = 0;         // paper millimetres
  double worstMm = 0;
  double limitMm = 0.51;
  bool pass = false;
};

// The standard's limit on the paper at a scale of 1:`scale` (0: not known).
double nmasLimitMm(double scale);
// The statement from per-point leave-one-out residuals (mm on the paper).
AccuracyStatement accuracyFrom(const std::vector<std::optional<double>>& leaveOneOut, double scale);

// A control point kept without a press: a re-run of the calibration was
// finished before it was pressed, or it was left out of the fit. Its sheet
// coordinates (and ground ones in a system) stay for the next re-run, at its
// place in the order of all the points: `at` points, pressed or not, come
// before it.
struct UnpressedPoint {
  std::size_t at = 0;
  double sheetX = 0;
  double sheetY = 0;
  GroundPoint ground;  // in a system
};

// One control point of the whole order, pressed or not.
struct OrderedPoint {
  ControlPoint point;  // its tablet values only when pressed
  GroundPoint ground;  // in a system
  bool pressed = true;
};

// A calibration as kept in its file.
struct Calibration {
  std::vector<ControlPoint> points;
  CalibrationModel model = CalibrationModel::Similarity;
  SheetTransform transform;
  std::vector<double> residual;
  std::vector<std::optional<double>> leaveOneOut;
  double rms = 0;
  double worst = 0;
  std::string date;  // ISO 8601, UTC

  // In a coordinate system (empty: sheet millimetres only). `system` is a
  // definition PROJ takes (on one line), the projected system of `ground`;
  // `typedSystem` the one the points were typed in, when that differs (a
  // geographic system whose latitudes and longitudes were converted).
  std::string system;
  std::string typedSystem;
  std::vector<GroundPoint> ground;  // per point, when `system` is set
  // Sheet millimetres are ground metres from `origin`, times 1000 / scale:
  // ground = origin + sheet * scale / 1000.
  GroundPoint origin;
  double scale = 0;  // the map's scale 1:scale (0: not known)

  // The device's resolution beside the statement: in millimetres on the
  // paper, and what it is ("tablet", "pen units", "scan pixel").
  double resolutionMm = 0.1;
  std::string resolutionOf = "tablet";
  AccuracyStatement accuracy;

  // The points not pressed, in order of `at`; not part of the fit.
  std::vector<UnpressedPoint> unpressed;

  bool hasSystem() const { return !system.empty(); }
  // Ground coordinates of sheet millimetres (only with a system).
  GroundPoint toGround(double sheetX, double sheetY) const;
  // Every control point in the order a re-run asks for them: the pressed
  // ones with the unpressed ones at their places.
  std::vector<OrderedPoint> order() const;
};

// The calibration of `points` under `model` (which must be available).
Calibration makeCalibration(const std::vector<ControlPoint>& points, const CalibrationFit& fit,
                            CalibrationModel model, std::string date);

// The file's text (lines end with LF).
std::string formatCalibration(const Calibration& calibration);
// Parses a calibration file. When it does not parse, the failure (BadValue)
// gives the reason and the line.
platform::Result<Calibration> parseCalibration(std::string_view text);

// The line of `text` from `pos` (without its LF or CR LF), `pos` moved past
// it: the line reading both calibration files and QGIS .points files use.
std::string_view nextLine(std::string_view text, std::size_t& pos);

}  // namespace mirudan::digitizer
