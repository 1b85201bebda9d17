// The drawing's elements as map features, for a GIS file kept beside the
// DXF file: each finished chain and curve one line string, each point press
// one point. Coordinates are real-world millimetres (tablet millimetres times
// the scale), worked out in double precision from the same tablet values the
// DXF file gets.
#pragma once

#include <cstdint>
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

  // Line strings (chains and curves) and points are kept apart: each kind's
  // features follow one another in the order of their elements.
  enum class Layer { Lines, Points };
  static Layer layerOf(Kind kind) { return kind == Kind::Point ? Layer::Points : Layer::Lines; }

  // An element of a drawing taken up, as its settings file tells it: the
  // feature it was given when it was digitized.
  struct Earlier {
    Layer layer = Layer::Lines;
    bool curve = false;          // lines: a curve (else a chain, open or closed)
    std::uint64_t vertices = 0;  // lines: the line string's points
    std::string pointLayer;      // points: the DXF layer name
  };

  virtual ~FeatureSink() = default;
  // A drawing taken up, before anything is added: `earlier` are its elements
  // before this run, in the drawing's order. True when the sink holds
  // exactly their features, one each in the same order: take-back then
  // reaches them as it reaches this run's. Otherwise none of the features
  // before this run is ever taken off. Throws PlatformFailure.
  virtual bool takeUp(const std::vector<Earlier>& earlier) = 0;
  // A finished element. It reaches the file at the next commit(). Throws
  // PlatformFailure.
  virtual void add(const Feature& feature) = 0;
  // Takes the last feature of `layer` still in the drawing off again (the
  // element taken back was of that kind). Throws PlatformFailure.
  virtual void removeLast(Layer layer) = 0;
  // What was added and removed goes to the file for good, whole elements
  // only: before every read of the tablet, as the DXF file's records do.
  // Throws PlatformFailure.
  virtual void commit() = 0;
};

}  // namespace mirudan::platform
