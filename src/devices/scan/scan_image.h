// The scan a scan tablet traces (MIRUDAN_COM1=scan:PATH): a PNG, JPEG or
// TIFF file (tiled and BigTIFF too, grey or colour) read through GDAL as a
// SheetImage of grey levels. Colour becomes grey as 0.299 R + 0.587 G +
// 0.114 B; a palette through its colours; fewer than 8 bits a sample and 16
// bits are scaled to 0..255.
//
// The resolution comes from the file (TIFF resolution tags, PNG pHYs, JPEG
// JFIF density or EXIF resolution) unless a resolution is set, which then
// overrides it. A file without one and no setting is refused.
//
// Reads go to GDAL, which is not safe for two threads at once on one image:
// the caller reads from one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/sheet/sheet_image.h"

namespace mirudan::platform {

// Opens the scan at `path` (UTF-8) with the resolution `dpiSetting` when
// set. Returns null with `why` set to one line saying what is wrong (a
// missing or unreadable file, one that is not a PNG, JPEG or TIFF image, one
// without a resolution); the line names neither the setting nor the path,
// which the caller puts in front of it.
std::unique_ptr<SheetImage> openScan(const std::string& path, std::optional<double> dpiSetting,
                                               std::string& why);

// The resolution the file itself states, in dots per inch, or none.
std::optional<double> fileResolution(const std::string& path);

}  // namespace mirudan::platform
