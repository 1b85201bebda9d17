// The map features beside the drawing (MIRUDAN_EXPORT), through the real
// binary: NAME.gpkg read back through OGR (layers, geometry, coordinates,
// fields, take-back), the exports made from it, a run killed while it waits,
// and --export.
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;

// A layer's features as text: the geometry in WKT and the one field.
std::vector<std::string> features(const std::string& path, const char* layerName, const char* field) {
  GDALAllRegister();
  std::vector<std::string> out;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (ds == nullptr) return {"(does not open)"};
  OGRLayerH layer = GDALDatasetGetLayerByName(ds, layerName);
  if (layer == nullptr) {
    GDALClose(ds);
    return {"(no layer)"};
  }
  OGR_L_ResetReading(layer);
  for (OGRFeatureH f; (f = OGR_L_GetNextFeature(layer)) != nullptr; OGR_F_Destroy(f)) {
    char* wkt = nullptr;
    OGR_G_ExportToWkt(OGR_F_GetGeometryRef(f), &wkt);
    const int at = OGR_F_GetFieldIndex(f, field);
    out.push_back(std::string(at >= 0 ? OGR_F_GetFieldAsString(f, at) : "?") + " " + wkt);
    CPLFree(wkt);
  }
  GDALClose(ds);
  return out;
}

struct MapRun {
  testsupport::TempDir dir;
  testsupport::ChildEnd end;
  std::string err;
  void start(const std::string& records, const std::vector<std::string>& env, const std::string& answers,
             const std::vector<std::string>& args = {"txt"}) {
    testsupport::writeFile(dir.file("t.rec"), records);
    testsupport::writeFile(dir.file("answers"), answers);
    std::vector<std::string> all{"MIRUDAN_DISPLAY=none", "MIRUDAN_COM1=replay:t.rec"};
    all.insert(all.end(), env.begin(), env.end());
    testsupport::ChildStart s;
    s.argv = {MIRUDAN_BINARY};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = testsupport::childEnvironment(all);
    s.dir = dir.path();
    s.in = dir.file("answers");
    s.out = dir.file("out");
    s.err = dir.file("err");
    end = testsupport::waitChild(testsupport::startChild(s), 30s);
    err = testsupport::readFile(dir.file("err"));
  }
};

// A closed triangle, an open chain of two segments, a point on each layer,
// and a curve (its trigger, then three vertices kept).
const std::string kSession =
    "T,1000,1000,1\r\nT,2000,1000,1\r\nT,2000,2000,3\r\n"   // closed triangle
    "T,3000,1000,1\r\nT,3500,1000,1\r\nT,3500,1500,2\r\n"   // open chain
    "T,0,0,4\r\n"                                           // to point mode
    "T,4000,4000,1\r\nT,4100,4100,2\r\n"                    // 0-0 and ADD.LINE
    "T,0,0,4\r\n"                                           // to curve mode
    "T,1000,3000,1\r\nT,1100,3000,1\r\nT,1200,3000,1\r\nT,1300,3000,1\r\nT,1300,3000,0\r\n";

TEST(GeoPackage, EveryElementAFeatureAndTheDrawingUnchanged) {
  MapRun plain;
  plain.start(kSession, {}, "g\n100\n1\n");
  MapRun kept;
  kept.start(kSession, {"MIRUDAN_EXPORT=gpkg"}, "g\n100\n1\n");
  ASSERT_EQ(kept.end.code, 0) << kept.err;
  // The drawing's own files are the same bytes with or without the features.
  EXPECT_EQ(testsupport::readFile(kept.dir.file("g.DXF")), testsupport::readFile(plain.dir.file("g.DXF")));
  EXPECT_EQ(testsupport::readFile(kept.dir.file("g.TXT")), testsupport::readFile(plain.dir.file("g.TXT")));
  // Tablet units / 10 x 100: real-world millimetres.
  EXPECT_EQ(features(kept.dir.file("g.gpkg"), "lines", "kind"),
            (std::vector<std::string>{"closed LINESTRING (10000 10000,20000 10000,20000 20000,10000 10000)",
                                      "open LINESTRING (30000 10000,35000 10000,35000 15000)",
                                      "curve LINESTRING (11000 30000,12000 30000,13000 30000)"}));
  EXPECT_EQ(features(kept.dir.file("g.gpkg"), "points", "layer"),
            (std::vector<std::string>{"0-0 POINT (40000 40000)", "ADD.LINE POINT (41000 41000)"}));
  EXPECT_NE(kept.err.find("g.gpkg: 3 lines, 2 points"), std::string::npos) << kept.err;
}

TEST(GeoPackage, ExportsReadBackThroughOgr) {
  MapRun r;
  r.start(kSession, {"MIRUDAN_EXPORT=gpkg,geojson,shp,dxf"}, "g\n100\n1\n");
  ASSERT_EQ(r.end.code, 0) << r.err;
  struct Case {
    const char* file;
    const char* layer;
    const char* field;
    std::size_t count;
  };
  const Case cases[] = {
      {"g.lines.geojson", "lines", "kind", 3}, {"g.points.geojson", "points", "layer", 2},
      {"g.lines.shp", "g.lines", "kind", 3},   {"g.points.shp", "g.points", "layer", 2},
      {"g.polylines.dxf", "entities", "Layer", 5},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = features(r.dir.file(c.file), c.layer, c.field);
    EXPECT_EQ(got.size(), c.count) << c.file << ": " << (got.empty() ? "" : got.front());
  }
  EXPECT_TRUE(testsupport::fileExists(r.dir.file("g.lines.prj")));
  // The polylines keep their kinds as layers.
  const std::vector<std::string> dxf = features(r.dir.file("g.polylines.dxf"), "entities", "Layer");
  ASSERT_EQ(dxf.size(), 5u);
  EXPECT_EQ(dxf[0].rfind("closed LINESTRING", 0), 0u) << dxf[0];
  EXPECT_EQ(dxf[3].rfind("0-0 POINT", 0), 0u) << dxf[3];
  // ezdxf, as CAD users' scripts read DXF files, reads it as polylines.
  testsupport::ShellResult ez = testsupport::shell(
      testsupport::python3() + " -c \"import ezdxf; d = ezdxf.readfile('" + r.dir.file("g.polylines.dxf") +
      "'); print(sorted((e.dxftype(), e.dxf.layer) for e in d.modelspace()))\" 2>&1");
  EXPECT_EQ(ez.status, 0) << ez.out;
  EXPECT_NE(ez.out.find("('LWPOLYLINE', 'closed'), ('LWPOLYLINE', 'curve'), ('LWPOLYLINE', 'open')"),
            std::string::npos)
      << ez.out;

  // --export makes them again later; a format outside the list is refused.
  ::unlink(r.dir.file("g.lines.geojson").c_str());
  testsupport::ShellResult again = testsupport::shell("cd " + r.dir.path() + " && " + MIRUDAN_BINARY +
                                                      " --export g.gpkg geojson 2>&1");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(features(r.dir.file("g.lines.geojson"), "lines", "kind").size(), 3u);
  for (const char* bad : {"g.gpkg kml", "g.DXF dxf", "missing.gpkg dxf"}) {
    testsupport::ShellResult refused =
        testsupport::shell("cd " + r.dir.path() + " && " + MIRUDAN_BINARY + " --export " + bad + " 2>&1");
    EXPECT_NE(refused.status, 0) << bad << ": " << refused.out;
    EXPECT_EQ(refused.out.find("ERROR"), std::string::npos) << bad << ": GDAL's own report: " << refused.out;
  }
}

TEST(GeoPackage, AnOlderOneIsKeptAsBak) {
  MapRun r;
  testsupport::writeFile(r.dir.file("g.gpkg"), "older");
  r.start(kSession, {"MIRUDAN_EXPORT=gpkg"}, "g\n100\n1\n");
  ASSERT_EQ(r.end.code, 0) << r.err;
  EXPECT_EQ(testsupport::readFile(r.dir.file("g.gpkg.BAK")), "older");
  EXPECT_EQ(features(r.dir.file("g.gpkg"), "lines", "kind").size(), 3u);
}

TEST(GeoPackage, ADrawingTakenUpGoesOnInItsGeoPackage) {
  MapRun r;
  const std::string triangle = kSession.substr(0, kSession.find("T,3000,1000,1"));
  const std::string chain = kSession.substr(triangle.size(), kSession.find("T,0,0,4") - triangle.size());
  r.start(triangle, {"MIRUDAN_EXPORT=gpkg"}, "g\n100\n1\n");
  ASSERT_EQ(r.end.code, 0) << r.err;
  r.start(chain, {"MIRUDAN_EXPORT=gpkg"}, "", {"--continue", "g"});
  ASSERT_EQ(r.end.code, 0) << r.err;
  EXPECT_EQ(features(r.dir.file("g.gpkg"), "lines", "kind"),
            (std::vector<std::string>{"closed LINESTRING (10000 10000,20000 10000,20000 20000,10000 10000)",
                                      "open LINESTRING (30000 10000,35000 10000,35000 15000)"}));
  EXPECT_EQ(features(r.dir.file("g.gpkg.BAK"), "lines", "kind").size(), 1u) << "the state before";
  EXPECT_NE(r.err.find("g.gpkg: 2 lines, 0 points"), std::string::npos) << r.err;
}

TEST(GeoPackage, AKilledRunLeavesEveryCommittedElement) {
  // The tablet is a pipe that sends the triangle and the open chain, then
  // nothing: the run waits for the next record with both elements
  // committed, and is killed there.
  testsupport::TempDir dir;
  const std::string fifo = dir.file("t.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::writeFile(dir.file("answers"), "g\n100\n1\n");
  testsupport::ChildStart s;
  s.argv = {MIRUDAN_BINARY};
  s.env = testsupport::childEnvironment({"MIRUDAN_DISPLAY=none", "MIRUDAN_COM1=replay:" + fifo, "MIRUDAN_EXPORT=gpkg"});
  s.dir = dir.path();
  s.in = dir.file("answers");
  s.out = dir.file("out");
  s.err = dir.file("err");
  const pid_t pid = testsupport::startChild(s);
  FILE* tablet = std::fopen(fifo.c_str(), "w");
  ASSERT_NE(tablet, nullptr);
  const std::string sent = kSession.substr(0, kSession.find("T,0,0,4"));
  std::fwrite(sent.data(), 1, sent.size(), tablet);
  std::fflush(tablet);
  std::vector<std::string> lines;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    lines = features(dir.file("g.gpkg"), "lines", "kind");
    if (lines.size() == 2) break;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  testsupport::waitChild(pid, 10s);
  std::fclose(tablet);
  EXPECT_EQ(features(dir.file("g.gpkg"), "lines", "kind"),
            (std::vector<std::string>{"closed LINESTRING (10000 10000,20000 10000,20000 20000,10000 10000)",
                                      "open LINESTRING (30000 10000,35000 10000,35000 15000)"}));
}

}  // namespace
}  // namespace mirudan
