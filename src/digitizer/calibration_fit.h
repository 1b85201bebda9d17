// Sheet calibration: control points pressed on the tablet whose sheet
// coordinates are known, and the transforms fitted through them (the file
// that keeps a calibration for later runs is calibration_file.h).
//
// Every tablet record of a calibrated run is mapped from tablet millimetres to
// sheet millimetres before the input modes see it, so a sheet taped on askew,
// shifted or slightly stretched gives the coordinates it would give if it lay
// square. The fits are least squares in double precision; the mapped values
// go back into the record as tablet units (0.1 mm).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "digitizer/digitizer_record.h"

namespace mirudan::digitizer {

// The three models, simplest first: similarity (shift, rotation, one scale;
// 2+ points), affine (3+ points), projective (4+ points).
enum class CalibrationModel { Similarity = 0, Affine = 1, Projective = 2 };
constexpr int kModelCount = 3;

// "similarity", "affine", "projective" (the names in the file).
const char* modelName(CalibrationModel model);
std::size_t minimumPoints(CalibrationModel model);

// One control point: where it was pressed (tablet millimetres) and its sheet
// coordinates (millimetres).
struct ControlPoint {
  double tabletX = 0;
  double tabletY = 0;
  double sheetX = 0;
  double sheetY = 0;
};

// A plane projective transform from tablet millimetres to sheet millimetres,
// row by row: sheet x = (h0 x + h1 y + h2) / w, sheet y = (h3 x + h4 y + h5) / w,
// w = h6 x + h7 y + h8. Similarity and affine transforms have h6 = h7 = 0,
// h8 = 1.
struct SheetTransform {
  std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

  // Maps a point; false where the transform has no finite value (w = 0).
  bool apply(double x, double y, double& sx, double& sy) const;
  // Maps the X and Y of a record (tablet units in, sheet tenths of a
  // millimetre out). A point the transform cannot map keeps its values.
  void map(DigitizerRecord& record) const;
};

// One model fitted through the points.
struct ModelFit {
  bool available = false;  // enough points, and points that determine it
  SheetTransform transform;
  std::vector<double> residual;  // mm, per point: |mapped tablet - sheet|
  // mm, per point: the residual at that point of the fit made without it;
  // only with 4 or more points, and where the rest still determine the model.
  std::vector<std::optional<double>> leaveOneOut;
  double rms = 0;
  double worst = 0;
};

struct CalibrationFit {
  std::array<ModelFit, kModelCount> models;
  // The simplest model whose RMS is within 0.1 mm of the best one.
  CalibrationModel preferred = CalibrationModel::Similarity;
  // The point most likely mis-pressed: the largest leave-one-out residual of
  // the model whose leave-one-out residuals are smallest (RMS, among those
  // with one for every point); none with fewer than 4 points, or when that residual is within
  // 0.1 mm.
  std::optional<std::size_t> suspect;
};

// Fits one model; nothing when the points are too few or do not determine
// it (all on one line, or for the projective model no four of them with no
// three on a line).
std::optional<SheetTransform> fitModel(CalibrationModel model, const std::vector<ControlPoint>& points);
// Fits every model with its residuals; needs at least 2 points.
CalibrationFit fitAll(const std::vector<ControlPoint>& points);
// The suspect under a given model (the largest leave-one-out residual).
std::optional<std::size_t> suspectPoint(const ModelFit& fit);

// Why a new control point cannot be taken beside those already taken.
enum class PointProblem {
  None,
  SamePlace,  // pressed within 1 mm of an earlier press
  SameSheet,  // sheet coordinates within 1 mm of an earlier point's
  Collinear,  // all points (3 or more) lie on one line
};
// A press at tablet (x, y) mm: SamePlace within 1 mm of a taken point's press.
PointProblem checkPress(const std::vector<ControlPoint>& taken, double x, double y);
// A new point with its sheet coordinates: SamePlace or SameSheet.
PointProblem checkNewPoint(const std::vector<ControlPoint>& taken, const ControlPoint& p);
// The whole set as it is fitted: Collinear when 3 or more points all lie
// within 1 mm of the line through the two farthest apart, on the tablet or
// on the sheet (a point 1 mm off a 200 mm line counts as on it, 2 mm off
// does not). Points taken one by one are never judged so: a grid pressed row
// by row puts its first row on one line.
PointProblem checkPointSet(const std::vector<ControlPoint>& points);

}  // namespace mirudan::digitizer
