/*
 * Turns a coordinate system definition into a ground system whose coordinates are easting and
 * northing. A projected definition is its own ground system and points pass through unchanged; a
 * geographic one gets a UTM zone from the first point converted, and every later point goes
 * through that same zone. open() therefore has to succeed before toGround(), and toGround() before
 * the ground name and definition of a geographic system are filled in. The free functions at the
 * end work on temporary systems and keep no state.
 */
#include "geo/ground_system.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace mirudan::geo {

namespace {

struct Srs {
  OGRSpatialReferenceH h = nullptr;
  // Traditional order puts longitude or easting first even where the authority's definition says
  // latitude first; toGround() relies on it when it passes x as longitude.
  Srs() : h(OSRNewSpatialReference(nullptr)) {
    OSRSetAxisMappingStrategy(h, OAMS_TRADITIONAL_GIS_ORDER);
  }
  ~Srs() {
    if (h) OSRDestroySpatialReference(h);
  }
  Srs(const Srs&) = delete;
  Srs& operator=(const Srs&) = delete;
  bool set(const std::string& definition) {
    CPLErrorReset();
    return OSRSetFromUserInput(h, definition.c_str()) == OGRERR_NONE;
  }
  std::string name() const {
    const char* n = OSRGetName(h);
    return n ? n : "";
  }
  // WKT2 on one line: a definition PROJ takes again.
  std::string wkt() const {
    char* out = nullptr;
    const char* options[] = {"FORMAT=WKT2_2019", "MULTILINE=NO", nullptr};
    if (OSRExportToWktEx(h, &out, options) != OGRERR_NONE || out == nullptr) {
      // The text is GDAL's allocation, so both ways out release it with CPLFree, which accepts
      // null.
      CPLFree(out);
      return "";
    }
    std::string s = out;
    CPLFree(out);
    return s;
  }
};

void quiet() {
  static std::once_flag once;
  std::call_once(once, [] { CPLSetErrorHandler(CPLQuietErrorHandler); });
}

bool oneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

class ProjSystem : public platform::GroundSystem {
 public:
  explicit ProjSystem(std::string definition) : definition_(std::move(definition)) {}

  bool open(std::string& why) {
    if (!typed_.set(definition_)) {
      why = "PROJ does not take the coordinate system \"" + definition_ + "\"";
      return false;
    }
    if (OSRIsProjected(typed_.h)) {
      geographic_ = false;
      ground_.set(definition_);
      // A definition of several lines, such as formatted WKT, is replaced by its one-line WKT; a
      // short one is kept as typed.
      groundDefinition_ = oneLine(definition_) ? definition_ : typed_.wkt();
      return true;
    }
    if (OSRIsGeographic(typed_.h)) {
      geographic_ = true;
      return true;
    }
    why = "the coordinate system \"" + definition_ + "\" is neither projected nor geographic";
    return false;
  }

  bool geographic() const override { return geographic_; }
  std::string typedName() const override { return typed_.name(); }
  std::string groundName() const override { return geographic_ && !zoned_ ? "" : ground_.name(); }
  std::string groundDefinition() const override { return groundDefinition_; }
  std::string typedDefinition() const override {
    if (!geographic_) return "";
    return oneLine(definition_) ? definition_ : typed_.wkt();
  }

  bool toGround(double x, double y, double& easting, double& northing) override {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    if (!geographic_) {
      easting = x;
      northing = y;
      return true;
    }
    // These are UTM's latitude limits, and they are tested before the zone is chosen, so a
    // rejected first point fixes nothing.
    if (!(y >= -80 && y <= 84 && x >= -180 && x <= 180)) return false;
    if (!zoned_) {
      // The UTM zone of the first point, on the typed system's datum.
      const int zone = std::min(60, static_cast<int>(std::floor((x + 180) / 6)) + 1);
      const bool north = y >= 0;
      OSRCopyGeogCSFrom(ground_.h, typed_.h);
      if (OSRSetUTM(ground_.h, zone, north ? 1 : 0) != OGRERR_NONE) return false;
      const std::string name = ground_.name() + " / UTM zone " + std::to_string(zone) + (north ? "N" : "S");
      OSRSetProjCS(ground_.h, name.c_str());
      groundDefinition_ = ground_.wkt();
      transform_ = OCTNewCoordinateTransformation(typed_.h, ground_.h);
      if (transform_ == nullptr) return false;
      // Set only once the transformation exists, so after a failure above the next point chooses
      // the zone afresh.
      zoned_ = true;
    }
    double px = x, py = y;
    if (!OCTTransform(transform_, 1, &px, &py, nullptr)) return false;
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    easting = px;
    northing = py;
    return true;
  }

  ~ProjSystem() override {
    if (transform_) OCTDestroyCoordinateTransformation(transform_);
  }

 private:
  std::string definition_;
  Srs typed_;
  Srs ground_;
  std::string groundDefinition_;
  bool geographic_ = false;
  bool zoned_ = false;
  OGRCoordinateTransformationH transform_ = nullptr;
};

}  // namespace

std::unique_ptr<platform::GroundSystem> openGroundSystem(const std::string& definition, std::string& why) {
  quiet();
  auto system = std::make_unique<ProjSystem>(definition);
  if (!system->open(why)) return nullptr;
  return system;
}

std::string systemWkt(const std::string& definition) {
  quiet();
  Srs srs;
  if (!srs.set(definition)) return "";
  return srs.wkt();
}

bool transformPoint(const std::string& from, const std::string& to, double& x, double& y) {
  quiet();
  Srs a, b;
  if (!a.set(from) || !b.set(to)) return false;
  OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(a.h, b.h);
  if (t == nullptr) return false;
  // The point is converted in place, so x and y may no longer hold the input when the result is
  // false.
  const bool ok = OCTTransform(t, 1, &x, &y, nullptr) && std::isfinite(x) && std::isfinite(y);
  OCTDestroyCoordinateTransformation(t);
  return ok;
}

}  // namespace mirudan::geo
