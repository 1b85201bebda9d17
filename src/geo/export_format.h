// The GIS and CAD formats a drawing's GeoPackage is exported to, as the
// MIRUDAN_EXPORT setting and the --export command name them.
#pragma once

#include <string>
#include <vector>

namespace mirudan::geo {

// The formats the GeoPackage can be exported to.
enum class ExportFormat { GeoJson, Shapefile, Dxf };

// Reads a MIRUDAN_EXPORT list ("gpkg,geojson,shp,dxf"): true with the other
// formats than gpkg (the GeoPackage is always written when the list is
// given), false for a word outside these.
bool parseExportList(const std::string& text, std::vector<ExportFormat>& formats);

}  // namespace mirudan::geo
