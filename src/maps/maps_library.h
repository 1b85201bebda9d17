// What the scans, the ink and the map files need of GDAL, PROJ and OpenCV,
// as one table of entry points.
//
// Those libraries (some 160 shared objects) cost a run about 35 MiB and a
// tenth of a second before its first record, so the program keeps the code
// that uses them in a module of its own, mirudan-maps.so, and loads it only
// for a run that uses a scan, a coordinate system or a GeoPackage. The tests
// and tools link the same table in directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/scan/sheet_levels.h"
#include "geo/export_format.h"
#include "geo/geopackage.h"
#include "geo/scan_georeference.h"
#include "platform/features/ground_system.h"
#include "platform/sheet/sheet_image.h"
#include "snap/sheet_snapping.h"

namespace mirudan::maps {

struct MapsLibrary {
  // The size of this table as the module was built, checked against the
  // program's: a module from another build is refused, not called.
  std::size_t size = sizeof(MapsLibrary);

  // Scans and the sheet window's levels.
  std::unique_ptr<platform::SheetImage> (*openScan)(const std::string& path, std::optional<double> dpiSetting,
                                                    std::string& why);
  platform::LevelsPlan (*planLevels)(const platform::SheetImage& image, const std::string& path,
                                     const std::string& cacheRoot, std::int64_t memoryPixels);
  std::unique_ptr<platform::SheetLevels> (*openLevels)(platform::SheetImage& image, const platform::LevelsPlan& plan,
                                                       const std::function<bool(double)>& progress,
                                                       std::string& note);
  // Ink snapping on a scan.
  std::unique_ptr<snap::SheetSnapping> (*sheetSnap)(platform::SheetImage& image, bool on, double radiusScreenPx);

  // Map coordinates and GIS files.
  std::optional<geo::ScanGeoreference> (*readScanGeoreference)(const std::string& path, std::string& why);
  std::array<double, 9> (*tabletToGround)(const geo::ScanGeoreference& ref, double dpi, std::int64_t heightPx,
                                          double scale);
  std::unique_ptr<platform::GroundSystem> (*openGroundSystem)(const std::string& definition, std::string& why);
  std::unique_ptr<geo::MapFeatures> (*openGeoPackage)(const std::string& path, const geo::GroundSystem* ground,
                                                     bool append, const geo::MapFrame& frame);
  std::vector<std::string> (*exportGeoPackage)(const std::string& gpkg, geo::ExportFormat format);
};

// The table of the code linked into this binary (the module's, or a test's).
const MapsLibrary& linkedMapsLibrary();

// The name of the module's entry point, an extern "C" function taking
// nothing and giving a const MapsLibrary*.
inline constexpr char kMapsEntryPoint[] = "mirudan_maps_library";

}  // namespace mirudan::maps
