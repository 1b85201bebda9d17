// A scan that is georeferenced: a GeoTIFF, or a PNG, JPEG or TIFF with a
// world file (.tfw, .pgw, .jgw, .wld...) or a GDAL .aux.xml beside it, read
// through GDAL. Its affine mapping of pixels to ground coordinates is the
// sheet calibration, with no control points pressed, and its coordinate
// system is the one the map features are written in.
//
// The drawing's values stay real-world millimetres at the drawing's scale:
// a record at tablet millimetres (x, y) is mapped to the ground coordinates
// of its scan pixel in millimetres, divided by the scale, so that the DXF
// file's values (times the scale) are ground coordinates in millimetres. The
// GeoPackage turns them back into the system's own unit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace mirudan::geo {

struct ScanGeoreference {
  // Ground X = g0 + u g1 + v g2, ground Y = g3 + u g4 + v g5 for the scan
  // position (u, v) in pixels from the top left corner of the image.
  std::array<double, 6> geoTransform{0, 1, 0, 0, 0, 1};
  // The coordinate system as WKT, and a short name for the status line
  // ("EPSG:6677", or the system's own name); both empty when the file gives
  // a mapping but no system (a world file alone), whose units are then
  // taken as metres.
  std::string wkt;
  std::string name;
  // The length of one unit of the system's coordinates, in metres.
  double metresPerUnit = 1;
};

// What the scan at `path` (UTF-8) says of its place on the ground: nothing
// when it has no mapping of pixels to the ground (or GDAL cannot open it).
// A scan whose system is geographic (degrees) has no ground millimetres:
// nothing is returned, with `why` set to one line saying so. Reads the
// scan's side files; writes none.
std::optional<ScanGeoreference> readScanGeoreference(const std::string& path, std::string& why);

// The transform, row by row as a plane projective transform, from tablet
// millimetres of the scan tablet (x = u / dpi * 25.4, y = (H - v) / dpi *
// 25.4) to ground millimetres divided by `scale` (the drawing's 1/scale).
std::array<double, 9> tabletToGround(const ScanGeoreference& ref, double dpi, std::int64_t heightPx, double scale);

}  // namespace mirudan::geo
