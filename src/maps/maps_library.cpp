/*
 * Fills the one table of function pointers behind which the scan, snapping and map code sits. It
 * is built on the first call, and later calls return the same object.
 */
#include "maps/maps_library.h"

#include "devices/scan/scan_image.h"
#include "geo/ground_system.h"
#include "snap/sheet_snap.h"

namespace mirudan::maps {

const MapsLibrary& linkedMapsLibrary() {
  // The values are matched to the members of MapsLibrary by position, so both lists must keep the
  // same order.
  static const MapsLibrary library{
      sizeof(MapsLibrary),
      platform::openScan,
      platform::planLevels,
      platform::openLevels,
      [](platform::SheetImage& image, bool on, double radius) -> std::unique_ptr<snap::SheetSnapping> {
        return std::make_unique<snap::SheetSnap>(image, on, radius);
      },
      geo::readScanGeoreference,
      geo::tabletToGround,
      geo::openGroundSystem,
      [](const std::string& path, const geo::GroundSystem* ground, bool append,
         const geo::MapFrame& frame) -> std::unique_ptr<geo::MapFeatures> {
        return std::make_unique<geo::GeoPackage>(path, ground, append, frame);
      },
      geo::exportGeoPackage,
  };
  return library;
}

}  // namespace mirudan::maps
