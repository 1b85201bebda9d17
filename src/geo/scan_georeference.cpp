#include "geo/scan_georeference.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <mutex>

namespace mirudan::geo {

namespace {

void registerDrivers() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
  });
}

// The system's WKT (WKT2 where GDAL writes it), or "".
std::string wktOf(OGRSpatialReferenceH srs) {
  char* text = nullptr;
  const char* options[] = {"FORMAT=WKT2_2019", nullptr};
  std::string wkt;
  if (OSRExportToWktEx(srs, &text, options) == OGRERR_NONE && text != nullptr) wkt = text;
  CPLFree(text);
  return wkt;
}

}  // namespace

std::optional<ScanGeoreference> readScanGeoreference(const std::string& path, std::string& why) {
  registerDrivers();
  // The .aux.xml beside a scan is read only with GDAL's side files enabled,
  // which the scan's own reading turns off; a read-only opening that sets
  // nothing writes none of them.
  CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "YES");
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
  if (ds == nullptr) return std::nullopt;
  ScanGeoreference ref;
  const bool mapped = GDALGetGeoTransform(ds, ref.geoTransform.data()) == CE_None;
  const std::array<double, 6>& g = ref.geoTransform;
  const double det = g[1] * g[5] - g[2] * g[4];
  bool usable = mapped && std::isfinite(det) && det != 0;
  for (double v : g) usable = usable && std::isfinite(v);
  if (usable) {
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
    if (srs != nullptr && OSRIsGeographic(srs)) {
      why = "georeferenced in latitude and longitude, which has no ground millimetres; used as a scan with "
            "no georeferencing";
      usable = false;
    } else if (srs != nullptr) {
      ref.wkt = wktOf(srs);
      const char* authority = OSRGetAuthorityName(srs, nullptr);
      const char* code = OSRGetAuthorityCode(srs, nullptr);
      if (authority != nullptr && code != nullptr) {
        ref.name = std::string(authority) + ":" + code;
      } else {
        const char* name = OSRGetName(srs);
        ref.name = name != nullptr ? name : "";
      }
      const double unit = OSRGetLinearUnits(srs, nullptr);
      if (std::isfinite(unit) && unit > 0) ref.metresPerUnit = unit;
    }
  }
  GDALClose(ds);
  if (!usable) return std::nullopt;
  return ref;
}

std::array<double, 9> tabletToGround(const ScanGeoreference& ref, double dpi, std::int64_t heightPx, double scale) {
  // Tablet millimetres to the scan position: u = x k, v = H - y k, with k
  // pixels a millimetre.
  const double k = dpi / 25.4;
  const double h = static_cast<double>(heightPx);
  const std::array<double, 6>& g = ref.geoTransform;
  // Ground units to ground millimetres at the drawing's scale.
  const double m = ref.metresPerUnit * 1000.0 / scale;
  // X = g0 + g1 u + g2 v = g0 + g2 H + g1 k x - g2 k y, and Y likewise.
  return {m * g[1] * k, -m * g[2] * k, m * (g[0] + g[2] * h),
          m * g[4] * k, -m * g[5] * k, m * (g[3] + g[5] * h),
          0,            0,             1};
}

}  // namespace mirudan::geo
