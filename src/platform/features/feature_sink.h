// The drawing's elements as map features, for a GIS file kept beside the
// DXF file: each finished chain and curve one line string, each point press
// one point. Coordinates are real-world millimetres (tablet millimetres times
// the scale), worked out in double precision from the same tablet values the
// DXF file gets.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mirudan::platform {

class FeatureSink {
 public:
  enum class Kind { Open, Closed, Curve, Point };
  struct Feature {
    Kind kind = Kind::Open;
    // A chain closed back to its first point ends at that point again.
    std::vector<std::pair<double, double>> points;
    std::string layer;  // the DXF layer name of a point ("0-0", "ADD.LINE"); "0" for lines
  };

  virtual ~FeatureSink() = default;
  // A finished element. It reaches the file at the next commit(). Throws
  // PlatformFailure.
  virtual void add(const Feature& feature) = 0;
  // Takes the element added last (and not taken back) off again. Throws
  // PlatformFailure.
  virtual void removeLast() = 0;
  // What was added and removed goes to the file for good, whole elements
  // only: before every read of the tablet, as the DXF file's records do.
  // Throws PlatformFailure.
  virtual void commit() = 0;
};

}  // namespace mirudan::platform
