#pragma once

#include <string>

namespace mirudan::modes {

// Filled once by the start-up dialogue, read by all, never changed afterwards.
struct RunSettings {
  std::string baseName;  // Shift JIS, as typed (blanks around it dropped); never empty
  float scale = 1;       // scale denominator; never 0
  float interval = 5;    // curve interval, tablet millimetres; 0 becomes 5
  bool textFile = false; // the command-line word is "TXT"
};

}  // namespace mirudan::modes
