// Curve input mode: a freehand curve traced while the tablet streams records,
// sampled into straight segments.
#pragma once

#include <utility>
#include <vector>

#include <cstdint>

#include "digitizer/digitizer_record.h"
#include "modes/mode_context.h"

namespace mirudan::modes {

// Turns the stream into vertices. All values are in tablet units (0.1 mm)
// except the multiplier, and live for the whole run: they are set only where
// a curve starts or a record is tested or kept.
struct CurveSampler {
  float ax = 0, ay = 0;  // anchor: the last vertex
  float dx = 0, dy = 0;  // differences of the record last tested
  float px = 0, py = 0;  // differences of the record that last became a vertex
  float m = 0;           // interval multiplier: 1, 0.5 or 1.5; 0 before any curve chose one

  // Sets the differences of the record (x, y) from the anchor and tells
  // whether the record becomes a vertex at the curve interval `interval`
  // (tablet millimetres).
  bool test(float x, float y, float interval);
};

class CurveMode {
 public:
  explicit CurveMode(ModeContext& ctx);

  // Runs the mode until a record with code 4 arrives. Throws
  // platform::EndRequested when the key trap ends the run, InputEnded when
  // the link's input has ended.
  void run();

  const CurveSampler& sampler() const { return sampler_; }
  // A drawing taken up: the values an earlier run left.
  void setSampler(const CurveSampler& s) { sampler_ = s; }

 private:
  // Shows, draws and writes the segment from the anchor to the record, and
  // makes the record the new anchor.
  void vertex(const digitizer::DigitizerRecord& r);
  // The curve's element ends, having written these records.
  void finished(std::uint64_t lines, std::uint64_t points);
  // The POINT that marks the last vertex of a finished curve.
  void endMarker();

  ModeContext& ctx_;
  CurveSampler sampler_;
  // The kept vertices of the curve being traced, for the map features
  // (real-world millimetres, double precision).
  std::vector<std::pair<double, double>> vertices_;
};

}  // namespace mirudan::modes
