#pragma once

#include <string>

namespace mirudan::digitizer {

// One record from the tablet: tag field (not used), X and Y in tablet units
// of 0.1 mm (Y growing upwards), and the button code (0 none, 1 button Z,
// 2 button 1, 3 button 2, 4 button 3; any other value is passed on).
struct DigitizerRecord {
  std::string tag;
  float x = 0;
  float y = 0;
  float button = 0;
};

}  // namespace mirudan::digitizer
