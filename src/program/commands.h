// The commands that need no station: the usage, the version, and mending a
// file a killed run left. Each returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace mirudan::program {

int showHelp();
int showVersion();
// A drawing left without its end (a power cut, a killed run): mended in
// place, the original kept beside it; both files of a drawing are brought
// into step.
int mend(const std::vector<std::string>& files);

// The GIS and CAD files made again from a drawing's GeoPackage (NAME.gpkg,
// then the formats: geojson, shp, dxf), each told on standard error.
// Exit status 0, 2 for a format outside these, 1 when one cannot be made.
int exportFeatures(const std::vector<std::string>& args);

}  // namespace mirudan::program
