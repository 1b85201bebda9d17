// A failure that stopped the run, shown on the screen for a display that
// stays open afterwards (the window): the text plane is cleared, the drawing
// stays, and the message, its reason and how to go on are printed.
#pragma once

#include <string>

#include "platform/screen/screen_model.h"

namespace mirudan::platform {

// `message` and `detail` are UTF-8, as the failure carries them; a character
// without a Shift JIS form is shown as '?'.
void showFailure(ScreenModel& screen, const std::string& message, const std::string& detail);

}  // namespace mirudan::platform
