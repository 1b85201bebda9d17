#include "run/mode_cycle.h"

namespace mirudan::run {

void ModeCycle::run() {
  try {
    for (;;) {
      if (inputMode_ == 3) {
        inputMode_ = 1;
      } else {
        inputMode_ = inputMode_ + 1;
      }
      // A mode change is the next action: the message before it goes.
      ctx_.console.screen().status().clearEvent();
      ctx_.console.screen().status().setMode(static_cast<int>(inputMode_));
      // Step boundary: between leaving one mode and entering the next.
      ctx_.trap.boundary();
      if (inputMode_ == 1) {
        line_.run();
      } else if (inputMode_ == 2) {
        point_.run();
      } else {
        curve_.run();
      }
    }
  } catch (const modes::InputEnded&) {
    // The mode was left at its read; the run ends here.
  }
}

}  // namespace mirudan::run
