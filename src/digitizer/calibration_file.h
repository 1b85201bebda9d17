// The calibration file: a fitted calibration as kept for later runs, as text
// of one keyword line per item (lines end with LF).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digitizer/calibration_fit.h"
#include "platform/system/result.h"

namespace mirudan::digitizer {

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
};

// The calibration of `points` under `model` (which must be available).
Calibration makeCalibration(const std::vector<ControlPoint>& points, const CalibrationFit& fit,
                            CalibrationModel model, std::string date);

// The file's text (lines end with LF).
std::string formatCalibration(const Calibration& calibration);
// Parses a calibration file. When it does not parse, the failure (BadValue)
// gives the reason and the line.
platform::Result<Calibration> parseCalibration(std::string_view text);

}  // namespace mirudan::digitizer
