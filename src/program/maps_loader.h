// The maps module (mirudan-maps.so): the scans, ink snapping and the map
// files, with GDAL, PROJ and OpenCV behind them, loaded only by a run that
// uses one of them, so that a run on a tablet starts without those
// libraries.
#pragma once

#include <string>

#include "maps/maps_library.h"

namespace mirudan::program {

// The module's table, loaded on the first call. It is looked for beside the
// program (a build tree), then at its installed place relative to the
// program (LIBDIR/mirudan/), never anywhere a setting or the working folder
// names. Null with `why` when it cannot be loaded.
const maps::MapsLibrary* loadMaps(std::string& why);

// The table of a module loadMaps has loaded; throws PlatformFailure
// (DeviceUnavailable) when it cannot be.
const maps::MapsLibrary& maps();

}  // namespace mirudan::program
