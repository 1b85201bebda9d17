/*
 * Keeps a drawing's elements as features in a GeoPackage with a "lines" and a "points" layer, and
 * exports such a file to other formats through GDAL. The constructor either goes on with an
 * existing file or sets it aside and creates a new one. add() and removeLast() open a transaction
 * when none is running, and commit() or close() ends it. reach_ holds the feature ids that
 * removeLast() may delete, one stack a layer; after reopening a file it is empty until takeUp()
 * has matched the features to the drawing.
 */
#include "geo/geopackage.h"

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/system/failure.h"

namespace mirudan::geo {

namespace {

using platform::FailureKind;
using platform::PlatformFailure;

void registerDrivers() {
  // Registration and the error handler are shared by the whole process, so they are set up once
  // however many packages and exports run.
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // GDAL's own reports would go to standard error beside the station's;
    // its reasons are told with the failures instead.
    CPLSetErrorHandler(CPLQuietErrorHandler);
  });
}

[[noreturn]] void failed(const std::string& path, const std::string& what) {
  // GDAL keeps only its latest message, so it is read here before another call can replace it.
  // Callers reset it ahead of some operations so that an older reason is not told.
  const char* why = CPLGetLastErrorMsg();
  throw PlatformFailure(FailureKind::DeviceFault,
                        platform::escapeUnprintable(path) + ": " + what + (why && *why ? std::string(": ") + why : ""));
}

// The coordinates are the drawing's real-world millimetres on a plane with
// no place on the earth: an engineering system, so GIS programs neither
// take them for degrees nor put them somewhere on a map.
OGRSpatialReferenceH sheetSystem() {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  const char* wkt =
      "LOCAL_CS[\"mirudan drawing, real-world millimetres\",LOCAL_DATUM[\"drawing\",32767],"
      "UNIT[\"millimetre\",0.001],AXIS[\"X\",EAST],AXIS[\"Y\",NORTH]]";
  // The import moves the pointer it is given along the text, hence the local variable; the text
  // itself is not changed. The caller owns the reference returned.
  if (OSRImportFromWkt(srs, const_cast<char**>(&wkt)) != OGRERR_NONE) {
    OSRDestroySpatialReference(srs);
    return nullptr;
  }
  return srs;
}

// A calibration's coordinate system.
OGRSpatialReferenceH mapSystem(const std::string& definition) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  // X stays the easting or longitude even where the system's definition puts latitude first, as
  // EPSG:4326 does. The drawing's X and Y can then be written without swapping.
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  if (OSRSetFromUserInput(srs, definition.c_str()) != OGRERR_NONE) {
    OSRDestroySpatialReference(srs);
    return nullptr;
  }
  return srs;
}

// Keeps a non-empty file at `path` as path + ".BAK" (an older backup is
// replaced); an empty one is removed. Returns the backup's name, or "".
std::string keepOld(const std::string& path) {
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link is refused below as not a regular file
  // instead of being renamed.
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (!S_ISREG(st.st_mode)) {
    throw PlatformFailure(FailureKind::DeviceFault, platform::escapeUnprintable(path) + ": not a regular file");
  }
  // An empty file has nothing worth keeping, and renaming it would replace an older backup that
  // has.
  if (st.st_size == 0) {
    ::unlink(path.c_str());
    return "";
  }
  const std::string backup = path + ".BAK";
  // rename puts the file in the backup's place in one step and leaves the path free for create().
  if (::rename(path.c_str(), backup.c_str()) != 0) throw platform::fileFailure(backup, errno);
  return backup;
}

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
  return text;
}

const char* kindName(platform::FeatureSink::Kind kind) {
  switch (kind) {
    case platform::FeatureSink::Kind::Open:
      return "open";
    case platform::FeatureSink::Kind::Closed:
      return "closed";
    case platform::FeatureSink::Kind::Curve:
      return "curve";
    // Point shares the return behind the switch, which also gives a result for a value outside the
    // enum.
    case platform::FeatureSink::Kind::Point:
      break;
  }
  return "point";
}

void addField(OGRLayerH layer, const char* name, const std::string& path) {
  OGRFieldDefnH field = OGR_Fld_Create(name, OFTString);
  const OGRErr err = OGR_L_CreateField(layer, field, TRUE);
  // The layer keeps its own copy of the definition. Ours is released before the check because
  // failed() throws.
  OGR_Fld_Destroy(field);
  if (err != OGRERR_NONE) failed(path, std::string("cannot make the field ") + name);
}

}  // namespace

GeoPackage::GeoPackage(const std::string& path, const GroundSystem* ground, bool append, const MapFrame& frame)
    : path_(path), frame_(frame) {
  registerDrivers();
  // Turns millimetres into the ground system's units. With metresPerUnit 1 the factor is 0.001 and
  // 1500 mm become 1.5; with 0.3048 they become about 4.92. It is set before the append branch
  // because features added to a reopened file need it too.
  if (ground != nullptr) unitsPerMm_ = 0.001 / ground->metresPerUnit;
  if (append && openExisting()) return;
  backup_ = keepOld(path_);
  create(ground);
}

bool GeoPackage::openExisting() {
  struct stat st {};
  // False sends the constructor on to keepOld() and create(). A path that is not a regular file is
  // then refused by keepOld().
  if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  // The state before goes to the backup, as the drawing's files do; the file
  // itself is kept and grows on.
  const std::string backup = path_ + ".BAK";
  {
    std::ifstream in(path_, std::ios::binary);
    std::ofstream out(backup, std::ios::binary | std::ios::trunc);
    // Inserting an empty stream buffer would set the failure bit, but a file of size 0 has already
    // been turned away above.
    out << in.rdbuf();
    if (!in || !out) throw platform::fileFailure(backup, errno != 0 ? errno : EIO);
  }
  backup_ = backup;
  CPLErrorReset();
  // Naming the one driver keeps GDAL from opening a file of another format under this path.
  const char* const drivers[] = {"GPKG", nullptr};
  dataset_ = GDALOpenEx(path_.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr);
  if (dataset_ == nullptr) failed(path_, "cannot be opened to go on");
  lineLayer_ = GDALDatasetGetLayerByName(static_cast<GDALDatasetH>(dataset_), "lines");
  pointLayer_ = GDALDatasetGetLayerByName(static_cast<GDALDatasetH>(dataset_), "points");
  if (lineLayer_ == nullptr || pointLayer_ == nullptr) {
    // This runs inside the constructor, and a constructor that throws gets no destructor call, so
    // the dataset is closed by hand.
    GDALClose(static_cast<GDALDatasetH>(dataset_));
    dataset_ = nullptr;
    throw PlatformFailure(FailureKind::BadValue, platform::escapeUnprintable(path_) +
                                                     ": not a drawing's GeoPackage (it has no lines and points layers)");
  }
  // TRUE makes GDAL count the features even if that means reading the layer. takeUp() compares
  // these totals with the drawing's elements.
  lines_ = static_cast<std::uint64_t>(OGR_L_GetFeatureCount(static_cast<OGRLayerH>(lineLayer_), TRUE));
  points_ = static_cast<std::uint64_t>(OGR_L_GetFeatureCount(static_cast<OGRLayerH>(pointLayer_), TRUE));
  return true;
}

void GeoPackage::create(const GroundSystem* ground) {
  GDALDriverH driver = GDALGetDriverByName("GPKG");
  if (driver == nullptr) failed(path_, "GDAL has no GeoPackage driver");
  CPLErrorReset();
  dataset_ = GDALCreate(driver, path_.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (dataset_ == nullptr) failed(path_, "cannot be created");
  OGRSpatialReferenceH srs = nullptr;
  // The scan's ground system comes first, then the frame's system, and the plain millimetre plane
  // is used when neither is given.
  if (ground != nullptr) {
    srs = OSRNewSpatialReference(nullptr);
    const char* wkt = ground->wkt.c_str();
    if (OSRImportFromWkt(srs, const_cast<char**>(&wkt)) != OGRERR_NONE) {
      OSRDestroySpatialReference(srs);
      failed(path_, "cannot take the scan's coordinate system");
    }
    // Coordinates in the order of the system's easting and northing, as
    // the drawing's X and Y are.
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  } else if (!frame_.system.empty()) {
    srs = mapSystem(frame_.system);
    if (srs == nullptr) failed(path_, "PROJ does not take the system " + frame_.system);
  } else {
    srs = sheetSystem();
  }
  for (const auto& [key, value] : frame_.metadata) {
    GDALSetMetadataItem(static_cast<GDALDatasetH>(dataset_), key.c_str(), value.c_str(), nullptr);
  }
  lineLayer_ = GDALDatasetCreateLayer(dataset_, "lines", srs, wkbLineString, nullptr);
  pointLayer_ = lineLayer_ ? GDALDatasetCreateLayer(dataset_, "points", srs, wkbPoint, nullptr) : nullptr;
  // The layers hold on to what they need of the system, so our reference goes here, ahead of the
  // check that may throw.
  if (srs) OSRDestroySpatialReference(srs);
  if (lineLayer_ == nullptr || pointLayer_ == nullptr) failed(path_, "cannot make its layers");
  addField(static_cast<OGRLayerH>(lineLayer_), "kind", path_);
  addField(static_cast<OGRLayerH>(lineLayer_), "time", path_);
  addField(static_cast<OGRLayerH>(pointLayer_), "layer", path_);
  addField(static_cast<OGRLayerH>(pointLayer_), "time", path_);
  // The empty layers go to the file at once: a run killed before its first
  // element leaves a GeoPackage that opens.
  GDALFlushCache(static_cast<GDALDatasetH>(dataset_));
}

GeoPackage::~GeoPackage() { close(); }

void GeoPackage::begin() {
  // Later changes join the running transaction, so all that is added or removed between two
  // commits reaches the file together.
  if (inTransaction_) return;
  if (GDALDatasetStartTransaction(static_cast<GDALDatasetH>(dataset_), FALSE) != OGRERR_NONE) {
    failed(path_, "cannot begin a transaction");
  }
  inTransaction_ = true;
}

namespace {

// A feature as the file holds it, for matching it to a drawing's element.
struct Held {
  std::int64_t fid = 0;
  std::string field;  // kind (lines) or layer (points)
  bool line = false;  // a LINESTRING
  bool point = false;  // a POINT
  std::uint64_t vertices = 0;
};

std::vector<Held> heldFeatures(OGRLayerH layer, const char* field) {
  std::vector<Held> held;
  // A filter left on the layer would hide features, and the comparison in takeUp() needs the full
  // set.
  OGR_L_SetAttributeFilter(layer, nullptr);
  OGR_L_SetSpatialFilter(layer, nullptr);
  OGR_L_ResetReading(layer);
  for (OGRFeatureH f; (f = OGR_L_GetNextFeature(layer)) != nullptr; OGR_F_Destroy(f)) {
    Held h;
    h.fid = static_cast<std::int64_t>(OGR_F_GetFID(f));
    const int at = OGR_F_GetFieldIndex(f, field);
    // A missing or null field leaves the text empty, which fits no kind of line.
    if (at >= 0 && OGR_F_IsFieldSetAndNotNull(f, at)) h.field = OGR_F_GetFieldAsString(f, at);
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f); g != nullptr) {
      // Flattening drops the Z and M marks, so a line string with heights still counts as a line
      // string.
      const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(g));
      h.line = type == wkbLineString;
      h.point = type == wkbPoint && !OGR_G_IsEmpty(g);
      h.vertices = static_cast<std::uint64_t>(OGR_G_GetPointCount(g));
    }
    held.push_back(std::move(h));
  }
  OGR_L_ResetReading(layer);
  // Ascending ids stand for the order in which the features were added, which takeUp() pairs with
  // the order of the elements.
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.fid < b.fid; });
  return held;
}

// Whether a feature is the one the element was given when it was digitized.
bool matches(const Held& h, const platform::FeatureSink::Earlier& e) {
  if (e.layer == platform::FeatureSink::Layer::Points) return h.point && h.field == e.pointLayer;
  // The element tells only whether it is a curve, so both "open" and "closed" fit one that is not.
  // The vertex count narrows the match further.
  const bool kindFits = e.curve ? h.field == "curve" : h.field == "open" || h.field == "closed";
  return h.line && kindFits && h.vertices == e.vertices;
}

std::string count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool GeoPackage::takeUp(const std::vector<Earlier>& earlier) {
  // The checks run from cheap to costly: totals first, then feature by feature, then leftovers.
  // reach_ is replaced only when all have passed, so a refusal leaves it as it was. Where the
  // contents do not fit, outOfStep_ tells the reason.
  if (dataset_ == nullptr) return false;
  // A feature is only ever taken off when it is certainly the element's:
  // the file must hold the earlier elements' features and nothing else,
  // each layer's in the order of its elements, each of its element's kind.
  std::uint64_t lines = 0, points = 0;
  for (const Earlier& e : earlier) ++(e.layer == Layer::Lines ? lines : points);
  if (lines != lines_ || points != points_) {
    outOfStep_ = "it holds " + count(lines_, "line", "lines") + " and " + count(points_, "point", "points") +
                 " for the drawing's " + count(lines, "line", "lines") + " and " + count(points, "point", "points");
    return false;
  }
  const std::vector<Held> held[2] = {heldFeatures(static_cast<OGRLayerH>(lineLayer_), "kind"),
                                     heldFeatures(static_cast<OGRLayerH>(pointLayer_), "layer")};
  std::vector<std::int64_t> fids[2];
  for (const Earlier& e : earlier) {
    const int k = e.layer == Layer::Lines ? 0 : 1;
    // The number already matched in this layer is the index of its next feature. For the elements
    // line, point, line the lookups are held[0][0], held[1][0] and held[0][1].
    const std::size_t next = fids[k].size();
    if (next >= held[k].size() || !matches(held[k][next], e)) {
      outOfStep_ = std::string("its ") + (k == 0 ? "line" : "point") + " feature " +
                   (next < held[k].size() ? std::to_string(held[k][next].fid) + " " : "") +
                   "is not the drawing's " + (k == 0 ? "line" : "point") + " " + std::to_string(next + 1);
      return false;
    }
    fids[k].push_back(held[k][next].fid);
  }
  // The first check used the running totals; this one uses the features just read, so a surplus
  // feature in the file is still noticed.
  if (fids[0].size() != held[0].size() || fids[1].size() != held[1].size()) {
    outOfStep_ = "it holds features the drawing does not have";
    return false;
  }
  reach_[0] = std::move(fids[0]);
  reach_[1] = std::move(fids[1]);
  outOfStep_.clear();
  return true;
}

void GeoPackage::add(const Feature& feature) {
  if (dataset_ == nullptr) return;
  begin();
  const bool line = feature.kind != Kind::Point;
  OGRLayerH layer = static_cast<OGRLayerH>(line ? lineLayer_ : pointLayer_);
  OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
  OGRGeometryH g = OGR_G_CreateGeometry(line ? wkbLineString : wkbPoint);
  for (const auto& [fx, fy] : feature.points) {
    double x = fx, y = fy;
    // The frame applies only when it names a system. With originX 5000 and metresPerUnit 0.5, an
    // fx of 10 becomes 5005. unitsPerMm_ is multiplied in afterwards in either case.
    if (!frame_.system.empty()) {
      x = frame_.originX + fx * frame_.metresPerUnit;
      y = frame_.originY + fy * frame_.metresPerUnit;
    }
    if (line) {
      OGR_G_AddPoint_2D(g, x * unitsPerMm_, y * unitsPerMm_);
    } else {
      // This sets vertex 0 and does not append, so of several coordinates the last one stays.
      OGR_G_SetPoint_2D(g, 0, x * unitsPerMm_, y * unitsPerMm_);
    }
  }
  // The feature takes over the geometry, so destroying f below frees both.
  OGR_F_SetGeometryDirectly(f, g);
  OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, line ? "kind" : "layer"),
                       line ? kindName(feature.kind) : feature.layer.c_str());
  OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, "time"), utcNow().c_str());
  const OGRErr err = OGR_L_CreateFeature(layer, f);
  // Creating the feature stores its new id in f, so the id has to be read before f is destroyed.
  const GIntBig fid = OGR_F_GetFID(f);
  OGR_F_Destroy(f);
  if (err != OGRERR_NONE) failed(path_, "cannot add a feature");
  // The id and the total are recorded only once the feature is in the layer, so removeLast() never
  // meets an id that was not given.
  reach_[line ? 0 : 1].push_back(static_cast<std::int64_t>(fid));
  ++(line ? lines_ : points_);
}

void GeoPackage::removeLast(Layer which) {
  const bool line = which == Layer::Lines;
  std::vector<std::int64_t>& reach = reach_[line ? 0 : 1];
  // Features that were neither added here nor matched by takeUp() are not in reach_ and stay
  // untouched; with none left the call does nothing.
  if (dataset_ == nullptr || reach.empty()) return;
  begin();
  OGRLayerH layer = static_cast<OGRLayerH>(line ? lineLayer_ : pointLayer_);
  // The id is dropped and the total lowered only after the delete has succeeded, so a failure
  // leaves both as they were.
  if (OGR_L_DeleteFeature(layer, reach.back()) != OGRERR_NONE) failed(path_, "cannot take a feature back");
  reach.pop_back();
  --(line ? lines_ : points_);
}

void GeoPackage::commit() {
  if (dataset_ == nullptr || !inTransaction_) return;
  // Cleared before the attempt, so that close() does not try a failed commit a second time.
  inTransaction_ = false;
  if (GDALDatasetCommitTransaction(static_cast<GDALDatasetH>(dataset_)) != OGRERR_NONE) {
    failed(path_, "cannot commit the elements");
  }
}

bool GeoPackage::close() {
  if (dataset_ == nullptr) return true;
  bool ok = true;
  // The destructor calls this, so a failed commit must not escape as an exception; it becomes the
  // return value. The dataset is closed either way, and a further call finds it null and returns
  // true.
  try {
    commit();
  } catch (const PlatformFailure&) {
    ok = false;
  }
  GDALClose(static_cast<GDALDatasetH>(dataset_));
  dataset_ = nullptr;
  return ok;
}

namespace {

// The base name of a GeoPackage path: NAME for NAME.gpkg.
std::string baseOf(const std::string& gpkg) {
  const std::string ext = ".gpkg";
  // The name must be longer than the ending, so ".gpkg" alone stays whole. Case counts:
  // "plan.GPKG" is not shortened.
  if (gpkg.size() > ext.size() && gpkg.compare(gpkg.size() - ext.size(), ext.size(), ext) == 0) {
    return gpkg.substr(0, gpkg.size() - ext.size());
  }
  return gpkg;
}

void translate(GDALDatasetH source, const std::string& dest, std::vector<std::string> args,
               const std::string& gpkg) {
  // An export is made anew each time: the old one goes first.
  ::unlink(dest.c_str());
  if (dest.size() > 4 && dest.compare(dest.size() - 4, 4, ".shp") == 0) {
    // A shapefile is a set of files with one base name, so leftovers of the old set go together
    // with the .shp.
    for (const char* side : {".shx", ".dbf", ".prj", ".cpg"}) ::unlink((dest.substr(0, dest.size() - 4) + side).c_str());
  }
  std::vector<char*> argv;
  // GDAL wants writable, null-terminated argument text. The pointers lead into args, which is a
  // copy of our own and must not change while argv is in use.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv.data(), nullptr);
  if (options == nullptr) failed(gpkg, "the export's options are not taken");
  int usageError = 0;
  CPLErrorReset();
  GDALDatasetH out = GDALVectorTranslate(dest.c_str(), nullptr, 1, &source, options, &usageError);
  GDALVectorTranslateOptionsFree(options);
  if (out == nullptr) failed(dest, "cannot be written");
  // Closing writes out what GDAL still holds of the export, so the file is complete only after
  // this.
  GDALClose(out);
}

}  // namespace

std::vector<std::string> exportGeoPackage(const std::string& gpkg, ExportFormat format) {
  registerDrivers();
  CPLErrorReset();
  GDALDatasetH source = GDALOpenEx(gpkg.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (source == nullptr) failed(gpkg, "cannot be read as a GeoPackage");
  // Checked before translate() runs, so a wrong source does not cost the user the earlier exports.
  if (GDALDatasetGetLayerByName(source, "lines") == nullptr || GDALDatasetGetLayerByName(source, "points") == nullptr) {
    GDALClose(source);
    throw PlatformFailure(FailureKind::BadValue, platform::escapeUnprintable(gpkg) +
                                                     ": not a drawing's GeoPackage (it has no lines and points layers)");
  }
  const std::string base = baseOf(gpkg);
  std::vector<std::string> written;
  try {
    switch (format) {
      case ExportFormat::GeoJson:
      case ExportFormat::Shapefile: {
        const bool json = format == ExportFormat::GeoJson;
        // These formats get one file a layer: plan.gpkg gives plan.lines.geojson and
        // plan.points.geojson. If the second fails, the first stays on disk, though its name is
        // not returned.
        for (const char* layer : {"lines", "points"}) {
          const std::string dest = base + "." + layer + (json ? ".geojson" : ".shp");
          translate(source, dest, {"-f", json ? "GeoJSON" : "ESRI Shapefile", layer}, gpkg);
          written.push_back(dest);
        }
        break;
      }
      case ExportFormat::Dxf: {
        // One DXF drawing of both layers: each line string a LWPOLYLINE on
        // the layer of its kind, each point on its own layer.
        const std::string dest = base + ".polylines.dxf";
        // The DXF driver puts an entity on the layer named in its Layer field, so the query
        // renames both kind and layer to that.
        translate(source, dest,
                  {"-f", "DXF", "-sql",
                   "SELECT geom, kind AS Layer FROM lines UNION ALL SELECT geom, layer AS Layer FROM points"},
                  gpkg);
        written.push_back(dest);
        break;
      }
    }
  } catch (...) {
    // The source is a plain C handle that nothing releases on its own, so it is closed before the
    // failure is passed on.
    GDALClose(source);
    throw;
  }
  GDALClose(source);
  return written;
}

}  // namespace mirudan::geo
