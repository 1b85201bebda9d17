// Control points as QGIS's georeferencer keeps them (a .points file): a
// "#CRS:" line with the system's definition, a header line, then one line a
// point: mapX,mapY,sourceX,sourceY,enable,dX,dY,residual. The map
// coordinates are the ground (or sheet) coordinates, the source ones the
// tablet millimetres of the press.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "digitizer/calibration_file.h"
#include "platform/system/result.h"

namespace mirudan::digitizer {

struct QgisPoint {
  double mapX = 0, mapY = 0;
  double sourceX = 0, sourceY = 0;
  bool enabled = true;
};

struct QgisPoints {
  std::string system;  // the "#CRS:" line's definition, or ""
  std::vector<QgisPoint> points;
};

// The points of a calibration: ground coordinates in a system, else sheet
// millimetres.
std::string formatQgisPoints(const Calibration& calibration);
// Reads a .points file; BadValue with the line when it does not parse.
platform::Result<QgisPoints> parseQgisPoints(std::string_view text);

}  // namespace mirudan::digitizer
