// The drawing's map features in a GeoPackage beside the DXF file, written
// through GDAL/OGR element by element, and the GIS and CAD files made from
// it at the end of a run (or later, with mirudan --export).
//
// NAME.gpkg holds two layers:
//   lines   LINESTRING, one per chain (a closed chain ends at its first
//           point; an outline carried on from a full chain is one for each
//           of its elements, the last closed back to its first point) and
//           per curve; fields kind (open, closed, curve) and time (UTC,
//           when the element was finished).
//   points  POINT, one per point press; fields layer (the DXF layer, 0-0 or
//           ADD.LINE) and time.
// The curve-vertex POINTs the DXF file carries are not features here.
// Coordinates are real-world millimetres (tablet millimetres times the
// scale), in an engineering system with no place on the earth; or, for a
// drawing on a georeferenced scan, in the scan's coordinate system and its
// unit (the drawing's values there being ground millimetres).
//
// Features are added inside one transaction that commit() ends, so the file
// only ever holds whole elements: a run that is killed leaves a GeoPackage
// that opens, with every element committed before the kill.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geo/export_format.h"
#include "platform/features/feature_sink.h"

namespace mirudan::geo {

// A coordinate system on the ground for the features: its WKT, and the
// length of its unit in metres.
struct GroundSystem {
  std::string wkt;
  double metresPerUnit = 1;
};

// Where the features are put: with a system (a definition PROJ takes), at
// origin + coordinates * metresPerUnit in that system's metres; without one,
// as they come, in the engineering system of the drawing's millimetres.
// The metadata items go into the file's gpkg_metadata.
struct MapFrame {
  std::string system;
  double originX = 0;
  double originY = 0;
  double metresPerUnit = 1;
  std::vector<std::pair<std::string, std::string>> metadata;
};

// A drawing's map features as the program keeps them: the features handed
// over, then closed and told in the summary. The GeoPackage below is the
// one there is, reached through the maps module's table.
class MapFeatures : public platform::FeatureSink {
 public:
  // Commits and closes. Never throws; false when the last commit failed.
  virtual bool close() = 0;
  // The features the file holds (those of earlier runs included).
  virtual std::uint64_t lines() const = 0;
  virtual std::uint64_t points() const = 0;
  // The file (UTF-8), and the backup of the one it replaced ("" when none).
  virtual const std::string& path() const = 0;
  virtual const std::string& backup() const = 0;
  // A drawing taken up whose earlier features take-back cannot reach: why
  // the file is not in step with the drawing ("" when it is, or when the
  // drawing is new).
  virtual const std::string& outOfStep() const = 0;
};

class GeoPackage final : public MapFeatures {
 public:
  // Creates `path` (UTF-8); an existing non-empty file there is kept as
  // path + ".BAK" first, as the DXF file is. With `ground`, the layers are
  // in that system and every coordinate (ground millimetres) is written in
  // its unit. With `append` (a drawing taken up again) an existing
  // GeoPackage of a drawing is kept and the new features go on after its
  // own, the state before kept as path + ".BAK" too; takeUp() then tells
  // whether its features are the drawing's earlier elements, which puts
  // them in take-back's reach. Without `ground`, a `frame` in a system puts
  // the features there. Throws PlatformFailure.
  explicit GeoPackage(const std::string& path, const GroundSystem* ground = nullptr, bool append = false,
                      const MapFrame& frame = {});
  ~GeoPackage() override;
  GeoPackage(const GeoPackage&) = delete;
  GeoPackage& operator=(const GeoPackage&) = delete;

  bool takeUp(const std::vector<Earlier>& earlier) override;
  void add(const Feature& feature) override;
  void removeLast(Layer layer) override;
  void commit() override;
  bool close() override;
  std::uint64_t lines() const override { return lines_; }
  std::uint64_t points() const override { return points_; }
  const std::string& path() const override { return path_; }
  const std::string& backup() const override { return backup_; }
  const std::string& outOfStep() const override { return outOfStep_; }

 private:
  void begin();
  void create(const GroundSystem* ground);
  bool openExisting();
  std::string path_;
  std::string backup_;
  MapFrame frame_;
  void* dataset_ = nullptr;  // GDALDatasetH
  void* lineLayer_ = nullptr;
  void* pointLayer_ = nullptr;
  bool inTransaction_ = false;
  double unitsPerMm_ = 1;  // the layers' units a millimetre of the drawing's values
  // Each layer's features in take-back's reach, by fid in the order of
  // their elements: those of this run, after those of the earlier runs
  // when takeUp() matched them.
  std::vector<std::int64_t> reach_[2];
  std::string outOfStep_;
  std::uint64_t lines_ = 0;
  std::uint64_t points_ = 0;
};

// Writes the export of `gpkg` in `format` beside it, named from its base
// name: NAME.lines.geojson and NAME.points.geojson; NAME.lines.shp and
// NAME.points.shp (each with .shx, .dbf and .prj); NAME.polylines.dxf
// (LWPOLYLINE on the layer of each feature's kind, POINTs on theirs, the
// extents set), a name that never replaces the drawing's own NAME.DXF.
// Returns the files written (UTF-8). Throws PlatformFailure.
std::vector<std::string> exportGeoPackage(const std::string& gpkg, ExportFormat format);

}  // namespace mirudan::geo
