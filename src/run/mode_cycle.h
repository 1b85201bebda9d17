// The digitizing phase: its entry, the cycle through the input modes, and
// the end of the run.
#pragma once

#include "modes/curve_mode.h"
#include "modes/line_mode.h"
#include "modes/mode_context.h"
#include "modes/point_mode.h"

namespace mirudan::run {

// Advances InputMode through 1 (line), 2 (point), 3 (curve), 1, ... and
// enters that mode; every mode comes back on button code 4. Only the end of
// the run leaves it: the key trap's end at a step boundary
// (platform::EndRequested), or the end of the link's input, where run()
// returns.
class ModeCycle {
 public:
  explicit ModeCycle(modes::ModeContext& ctx) : ctx_(ctx), line_(ctx), point_(ctx), curve_(ctx) {}

  // Returns when the link's input has ended: the run then ends as at F10.
  void run();

  modes::CurveMode& curve() { return curve_; }

 private:
  modes::ModeContext& ctx_;
  modes::LineMode line_;
  modes::PointMode point_;
  modes::CurveMode curve_;
  float inputMode_ = 0;
};

}  // namespace mirudan::run
