// The levels the sheet window draws a scan from, whatever the scan's size:
// - a scan of up to kMemoryPixels is read whole once and reduced in memory;
// - a tiled TIFF with overviews is read where it lies (GDAL reads its tiles
//   and overviews);
// - anything else (a PNG, a JPEG, a TIFF in strips or without overviews,
//   all of which can only be decoded from the start) gets its levels built
//   once, as tiled files in a cache, as GIS viewers keep pyramids; later
//   openings read them from there. The cache is $XDG_CACHE_HOME/mirudan (else
//   ~/.cache/mirudan), one folder per scan, named for the scan's path, size
//   and time of change, so a changed scan gets new levels. The cache is kept
//   within kCacheBytes: after a build, the levels of the scans shown least
//   recently are removed until it fits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sheet/sheet_levels.h"

namespace mirudan::platform {

inline constexpr std::int64_t kMemoryPixels = 40'000'000;
inline constexpr std::int64_t kCacheBytes = std::int64_t{2} << 30;

enum class LevelsSource { Memory, InPlace, Cache };

struct LevelsPlan {
  LevelsSource source = LevelsSource::Memory;
  bool built = false;      // the cache holds the levels already
  bool full = false;       // the cache holds level 0 too (the scan is not tiled)
  std::string folder;      // the cache folder (Cache)
  std::int64_t cacheBytes = kCacheBytes;  // what the cache may hold in all
};

// How the levels of the scan at `path`, read through `image`, are had.
// `cacheRoot` empty: the user's cache folder; `memoryPixels`: the largest
// scan read whole into memory.
LevelsPlan planLevels(const SheetImage& image, const std::string& path, const std::string& cacheRoot = "",
                      std::int64_t memoryPixels = kMemoryPixels);

// Opens the levels as planned, building the cache first when it is not
// there; `progress` is told the part done (0 to 1) and stops the build when
// it returns false (the result is then null and nothing of it is kept).
// When the cache cannot be written the scan is read in place, with the
// reason in `note`. Throws PlatformFailure when the scan cannot be read.
std::unique_ptr<SheetLevels> openLevels(SheetImage& image, const LevelsPlan& plan,
                                        const std::function<bool(double)>& progress, std::string& note);

// The levels of `image` read where it lies: level 0 through readGrey, the
// others through readReduced.
std::unique_ptr<SheetLevels> inPlaceLevels(SheetImage& image);

}  // namespace mirudan::platform
