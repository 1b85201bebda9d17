// Point input mode: every press records one single point, on the layer its
// button chooses.
#pragma once

#include "modes/mode_context.h"

namespace mirudan::modes {

class PointMode {
 public:
  explicit PointMode(ModeContext& ctx) : ctx_(ctx) {}

  // Runs the mode until a record with code 4 arrives. Throws
  // platform::EndRequested when the key trap ends the run, InputEnded when
  // the link's input has ended.
  void run();

 private:
  void record(float code, float xmm, float ymm);

  ModeContext& ctx_;
};

}  // namespace mirudan::modes
