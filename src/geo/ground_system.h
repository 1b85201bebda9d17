// Coordinate systems through PROJ (GDAL's OGRSpatialReference): a
// calibration's typed system, and the WKT the GeoPackage is written in.
#pragma once

#include <memory>
#include <string>

#include "platform/features/ground_system.h"

namespace mirudan::geo {

// The system of `definition` (EPSG:NNNN or any definition PROJ takes);
// nothing, with `why`, when PROJ does not take it or it is neither
// projected nor geographic.
std::unique_ptr<platform::GroundSystem> openGroundSystem(const std::string& definition, std::string& why);

// The WKT of a definition PROJ takes ("" when it takes none).
std::string systemWkt(const std::string& definition);

// Transforms one point between two systems, traditional GIS axis order
// (longitude/easting first). False where PROJ fails.
bool transformPoint(const std::string& from, const std::string& to, double& x, double& y);

}  // namespace mirudan::geo
