/*
 * Splits the list at its commas, trims blanks and gathers each format once, in the order of first
 * mention. The word gpkg is accepted but adds nothing. After a false return the formats found
 * before the bad word are still in the vector.
 */
#include "geo/export_format.h"

namespace mirudan::geo {

bool parseExportList(const std::string& text, std::vector<ExportFormat>& formats) {
  formats.clear();
  bool any = false;
  std::size_t at = 0;
  // The bound includes the size itself, so the empty word of "" or behind the comma of "shp," is
  // still read and refused.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::string word = text.substr(at, comma - at);
    at = comma + 1;
    while (!word.empty() && word.front() == ' ') word.erase(0, 1);
    while (!word.empty() && word.back() == ' ') word.pop_back();
    ExportFormat f;
    if (word == "gpkg") {
      any = true;
      continue;
    } else if (word == "geojson") {
      f = ExportFormat::GeoJson;
    } else if (word == "shp") {
      f = ExportFormat::Shapefile;
    } else if (word == "dxf") {
      f = ExportFormat::Dxf;
    } else {
      return false;
    }
    any = true;
    bool seen = false;
    for (ExportFormat g : formats) seen = seen || g == f;
    if (!seen) formats.push_back(f);
  }
  return any;
}

}  // namespace mirudan::geo
