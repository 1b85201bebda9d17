// A coordinate system a calibration's control points are typed in, as the
// calibration run sees it: the ground coordinates it gives are metres in a
// projected system (a geographic system's latitudes and longitudes are
// converted into one, the UTM zone of the first point).
#pragma once

#include <string>

namespace mirudan::platform {

class GroundSystem {
 public:
  virtual ~GroundSystem() = default;
  // True when the points are typed as longitude (X) and latitude (Y) in
  // degrees; false for easting and northing in metres.
  virtual bool geographic() const = 0;
  // The system typed in, by name (for the table).
  virtual std::string typedName() const = 0;
  // Easting and northing in metres of a typed X and Y; false where the
  // system cannot place them.
  virtual bool toGround(double x, double y, double& easting, double& northing) = 0;
  // The projected system of the ground coordinates, by name, and as a
  // definition PROJ takes again, on one line. For a geographic system these
  // are known once the first point has been converted.
  virtual std::string groundName() const = 0;
  virtual std::string groundDefinition() const = 0;
  // The typed system's definition when it differs from the ground one
  // (empty for a projected system).
  virtual std::string typedDefinition() const = 0;
};

}  // namespace mirudan::platform
