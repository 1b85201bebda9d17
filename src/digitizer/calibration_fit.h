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

// The tablet's area the station knows: what its frame shows, from the
// tablet origin (460 x 320 pixels at 0.75 pixel a millimetre, 613.33 x
// 426.67 mm).
constexpr double kTabletWidthMm = 460.0 / 0.75;
constexpr double kTabletHeightMm = 320.0 / 0.75;
// The largest tablet value (tablet units) a record holds to its tenth of a
// millimetre: a single keeps every whole number up to 2^24 (1677.7 m).
constexpr float kTabletRange = 16777216.0f;

// Whether a record's X and Y are a place on a tablet: finite, and within
// the range on either side of the origin.
bool onTablet(const DigitizerRecord& record);
bool onTabletMm(double xmm, double ymm);

// Why a record is not handed on through a sheet calibration.
enum class RecordProblem {
  None,
  OffTablet,   // X or Y not finite or beyond the tablet's range
  CannotMap,   // the transform has no finite value there (w = 0, overflow)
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
  // millimetre out, finite singles). A record off the tablet, or one the
  // transform cannot map (w = 0 there or on the far side of that line from
  // the tablet's origin, or values beyond a single), keeps its values and
  // says why.
  RecordProblem map(DigitizerRecord& record) const;
};

// What a transform does over a rectangle of the tablet (millimetres).
enum class AreaProblem {
  None,
  Horizon,   // w = 0 on a line across it: no finite value there
  Overflow,  // part of it maps beyond finite record values
};
// The transform is finite over the rectangle when w keeps one sign at its
// four corners (w is linear, so it is nowhere 0 inside) and the corners map
// to finite singles (a quotient of linear forms takes its extremes over a
// rectangle where w keeps its sign at the corners).
AreaProblem checkArea(const SheetTransform& t, double x0, double y0, double x1, double y1);
// The same over where a calibration is used: the tablet's area and every
// point pressed, the smallest rectangle holding them.
AreaProblem checkTabletArea(const SheetTransform& t, const std::vector<ControlPoint>& points);

// One model fitted through the points.
struct ModelFit {
  // Enough points, points that determine it, and a transform finite over
  // the tablet's area (checkTabletArea): only such a transform is written.
  bool available = false;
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
