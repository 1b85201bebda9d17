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
// Takes up the drawing NAME.DXF (`name` with or without .DXF) where an
// earlier run left it: with the settings kept beside it, its elements on the
// screen and in take-back's reach, its files growing on.
int continueDrawing(const std::string& name);

}  // namespace mirudan::program
