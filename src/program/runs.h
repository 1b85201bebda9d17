// The two runs of the station: digitizing (mirudan [TXT]) and a sheet
// calibration (mirudan --calibrate FILE). Each reads the settings and the
// calibration before anything is shown, created or opened, and returns the
// exit status.
#pragma once

#include <string>

namespace mirudan::program {

// `tail` is the command tail as typed (UTF-8).
int digitize(const std::string& tail);
// `file` is the calibration file the run writes; the calibration it already
// holds gives its sheet coordinates.
int calibrate(const std::string& file);

}  // namespace mirudan::program
