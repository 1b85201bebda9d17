// The entry point of mirudan-maps.so, the module the program loads for a run
// that uses a scan, a coordinate system or a GeoPackage.
#include "maps/maps_library.h"

extern "C" __attribute__((visibility("default"))) const mirudan::maps::MapsLibrary* mirudan_maps_library() {
  return &mirudan::maps::linkedMapsLibrary();
}
