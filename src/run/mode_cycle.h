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
// the run (platform::EndRequested) leaves it.
class ModeCycle {
 public:
  explicit ModeCycle(modes::ModeContext& ctx) : ctx_(ctx), line_(ctx), point_(ctx), curve_(ctx) {}

  [[noreturn]] void run();

 private:
  modes::ModeContext& ctx_;
  modes::LineMode line_;
  modes::PointMode point_;
  modes::CurveMode curve_;
  float inputMode_ = 0;
};

}  // namespace mirudan::run
