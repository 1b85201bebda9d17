// The map features beside the drawing (MIRUDAN_EXPORT), through the real
// binary: NAME.gpkg read back through OGR (layers, geometry, coordinates,
// fields, take-back), the exports made from it, a run killed while it waits,
// --export, and a drawing taken up again whose take-backs reach the features
// of its earlier sittings (or, with a GeoPackage not in step with it, leave
// them alone).
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"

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

// An outline of more than the 100 points a chain holds is written as the
// full chain's open polyline, then the rest of the outline from its last
// point: each is a line string, and a closing press ends the last at the
// outline's first point, as the closing LINE record does.
TEST(GeoPackage, AnOutlineCarriedOnFromAFullChain) {
  struct Case {
    const char* name;
    int lastCode;  // of press 103
    const char* kind;
    const char* end;  // the last line string's end
  };
  const Case cases[] = {
      {"open", 2, "open", "103000 10000)"},
      {"closed", 3, "closed", "1000 10000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string records;
    for (int k = 1; k <= 103; ++k) {
      records += "T," + std::to_string(100 * k) + ",1000," + std::to_string(k == 103 ? c.lastCode : 1) + "\r\n";
    }
    MapRun r;
    r.start(records, {"MIRUDAN_EXPORT=gpkg"}, "g\n100\n1\n");
    ASSERT_EQ(r.end.code, 0) << r.err;
    const std::vector<std::string> lines = features(r.dir.file("g.gpkg"), "lines", "kind");
    ASSERT_EQ(lines.size(), 2u) << r.err;
    // Points 1 to 100, then 100 to 103 (and the closing segment's end).
    EXPECT_EQ(lines[0].rfind("open LINESTRING (1000 10000,2000 10000,", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(",100000 10000)"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind(std::string(c.kind) + " LINESTRING (100000 10000,101000 10000,102000 10000,103000 10000", 0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - std::string(c.end).size()), c.end) << lines[1];
  }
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

// ---------------------------------------------------------------------------
// A drawing taken up again, with BACKSPACE.

// mirudan in `dir` on a scripted tablet: `typed` on standard input first;
// a script line "key BACKSPACE" (or "key F10") presses that key once the
// program has read every record before it. Standard error in `err`.
testsupport::ChildEnd onTablet(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& typed, const std::string& script,
                               std::string& err) {
  std::string steps;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("key ", 0) == 0) {
      steps += "settle\npause 100\ncall " + line.substr(4) + "\npause 150\n";
    } else {
      steps += line + "\n";
    }
  }
  testsupport::TestTablet tablet(steps);
  std::vector<std::string> all{"MIRUDAN_DISPLAY=none", "MIRUDAN_COM1=" + tablet.devicePath()};
  all.insert(all.end(), env.begin(), env.end());
  testsupport::ChildStart s;
  s.argv = {MIRUDAN_BINARY};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = testsupport::childEnvironment(all);
  s.dir = dir.path();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  s.inFd = fds[0];
  s.out = dir.file("out");
  s.err = dir.file("err");
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t pid = testsupport::startChild(s);
  ::close(fds[0]);
  const int keys = fds[1];
  auto type = [keys](const std::string& bytes) {
    if (::write(keys, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
  };
  type(typed);
  tablet.onCall([&type](const std::string& key) { type(key == "F10" ? "\x1b[21~" : "\x7f"); });
  tablet.start();
  const testsupport::ChildEnd end = testsupport::waitChild(pid, 30s);
  EXPECT_TRUE(tablet.waitDone(2s)) << "the tablet's script did not run to its end";
  ::close(keys);
  err = testsupport::readFile(dir.file("err"));
  return end;
}

// The elements, as tablet scripts (scale 1/100: tablet units x 10 are
// real-world millimetres). Each sitting starts in line mode; code 4
// (button 3) goes on to point mode, then to curve mode, then back.
const std::string kTriangle = "press Z 1000 1000\npress Z 2000 1000\npress 2 2000 2000\n";  // closed
const std::string kChain = "press Z 3000 1000\npress Z 3500 1000\npress 1 3500 1500\n";     // open
const std::string kChain2 = "press Z 5000 5000\npress 1 5500 5000\n";                        // open
const std::string kClosed2 = "press Z 100 100\npress Z 600 100\npress Z 600 600\npress 2 100 600\n";
const std::string kToPoints = "press 3 0 0\n";
const std::string kToCurves = "press 3 0 0\n";
const std::string kPoint = "press Z 4000 4000\n";      // layer 0-0
const std::string kAddLine = "press 1 4100 4100\n";    // layer ADD.LINE
const std::string kPoint2 = "press Z 4200 4300\n";     // layer 0-0
const std::string kCurve = "press Z 0 0\nstream Z 1000,3000 1100,3000 1200,3000 1300,3000 release\n";
const std::string kBack = "key BACKSPACE\n";
const std::string kEnd = "key F10\npress Z 0 0\n";

// The features of both layers, each with its field, in the order of their
// fids.
std::vector<std::string> allFeatures(const std::string& gpkg) {
  std::vector<std::string> all = features(gpkg, "lines", "kind");
  for (const std::string& p : features(gpkg, "points", "layer")) all.push_back(p);
  return all;
}

// An outline of 102 points closed: the full chain's polyline, then the
// rest closed back to the first point.
std::string longOutline() {
  std::string script;
  for (int k = 1; k <= 102; ++k) {
    script += std::string("press ") + (k == 102 ? "2" : "Z") + " " + std::to_string(100 * k) + " " +
              std::to_string(2000 + 50 * (k % 2)) + "\n";
  }
  return script;
}

TEST(GeoPackage, TakeBackReachesTheEarlierSittings) {
  struct Case {
    const char* name;
    std::vector<std::string> sittings;  // the first, then each taking the drawing up
    std::string oneRun;                 // the same net elements digitized in one run
  };
  const Case cases[] = {
      // The curve, then the points taken back (lines and points mixed),
      // then new elements on both layers.
      {"curve and points",
       {kTriangle + kChain + kToPoints + kPoint + kAddLine + kToCurves + kCurve + kEnd,
        kBack + kBack + kBack + kChain2 + kToPoints + kPoint2 + kEnd},
       kTriangle + kChain + kChain2 + kToPoints + kPoint2 + kEnd},
      // Back into the first sitting through the second one's elements, and
      // a point of the first taken back in the second.
      {"three sittings",
       {kTriangle + kToPoints + kPoint + kEnd, kBack + kChain + kToPoints + kAddLine + kEnd,
        kBack + kBack + kBack + kClosed2 + kEnd},
       kClosed2 + kEnd},
      // Every earlier element taken back, then nothing new.
      {"all taken back",
       {kTriangle + kToPoints + kPoint + kPoint2 + kEnd, kBack + kBack + kBack + kEnd},
       kEnd},
      // The two elements of an outline carried on from a full chain.
      {"carried outline",
       {kTriangle + longOutline() + kEnd, kBack + kBack + kChain + kEnd},
       kTriangle + kChain + kEnd},
      // A take-back of this sitting's own element after one of the first.
      {"own element too",
       {kTriangle + kChain + kEnd, kBack + kChain2 + kBack + kClosed2 + kEnd},
       kTriangle + kClosed2 + kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir one;
    std::string err;
    ASSERT_EQ(onTablet(one, {"txt"}, {"MIRUDAN_EXPORT=gpkg"}, "g\n100\n1\n", c.oneRun, err).code, 0) << err;
    testsupport::TempDir dir;
    for (std::size_t i = 0; i < c.sittings.size(); ++i) {
      const bool first = i == 0;
      const testsupport::ChildEnd end = onTablet(dir, first ? std::vector<std::string>{"txt"}
                                                            : std::vector<std::string>{"--continue", "g"},
                                                 {"MIRUDAN_EXPORT=gpkg"}, first ? "g\n100\n1\n" : "",
                                                 c.sittings[i], err);
      ASSERT_EQ(end.code, 0) << "sitting " << i + 1 << ": " << err;
      EXPECT_EQ(err.find("not in step"), std::string::npos) << "sitting " << i + 1 << ": " << err;
    }
    // The drawing is that of one run, and so are its features.
    EXPECT_EQ(testsupport::readFile(dir.file("g.DXF")), testsupport::readFile(one.file("g.DXF")));
    EXPECT_EQ(allFeatures(dir.file("g.gpkg")), allFeatures(one.file("g.gpkg")));
  }
}

// A GeoPackage that is not in step with the drawing taken up: take-back
// leaves every earlier feature as it is and says so once, and the
// sitting's own features are kept (and taken back) as in any run.
TEST(GeoPackage, OneNotInStepKeepsItsEarlierFeatures) {
  auto edit = [](const std::string& gpkg, const std::function<void(GDALDatasetH)>& change) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpenEx(gpkg.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr);
    change(ds);
    GDALClose(ds);
  };
  auto sql = [](const char* statement) {
    return [statement](GDALDatasetH ds) { GDALDatasetReleaseResultSet(ds, GDALDatasetExecuteSQL(ds, statement, nullptr, nullptr)); };
  };
  struct Case {
    const char* name;
    bool firstWithFeatures;
    std::function<void(GDALDatasetH)> change;
  };
  const Case cases[] = {
      {"first sitting without", false, nullptr},
      {"feature deleted", true, sql("DELETE FROM lines WHERE kind = 'open'")},
      {"kind changed", true, sql("UPDATE lines SET kind = 'curve' WHERE kind = 'open'")},
      {"field emptied", true, sql("UPDATE points SET layer = NULL")},
      {"vertex added", true,
       [](GDALDatasetH ds) {
         OGRLayerH layer = GDALDatasetGetLayerByName(ds, "lines");
         OGRFeatureH f = OGR_L_GetFeature(layer, 1);
         ASSERT_NE(f, nullptr);
         OGR_G_AddPoint_2D(OGR_F_GetGeometryRef(f), 0, 0);
         EXPECT_EQ(OGR_L_SetFeature(layer, f), OGRERR_NONE);
         OGR_F_Destroy(f);
       }},
      {"feature added", true,
       [](GDALDatasetH ds) {
         OGRLayerH layer = GDALDatasetGetLayerByName(ds, "points");
         OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
         OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
         OGR_G_SetPoint_2D(g, 0, 5, 5);
         OGR_F_SetGeometryDirectly(f, g);
         OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, "layer"), "0-0");
         EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
         OGR_F_Destroy(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    std::string err;
    const std::vector<std::string> env = {"MIRUDAN_EXPORT=gpkg"};
    ASSERT_EQ(onTablet(dir, {"txt"}, c.firstWithFeatures ? env : std::vector<std::string>{}, "g\n100\n1\n",
                       kTriangle + kChain + kToPoints + kPoint + kEnd, err)
                  .code,
              0)
        << err;
    if (c.change) edit(dir.file("g.gpkg"), c.change);
    std::vector<std::string> before;
    if (c.firstWithFeatures) before = allFeatures(dir.file("g.gpkg"));
    // The point and the chain taken back; a chain of this sitting added and
    // taken back; a closed outline.
    ASSERT_EQ(onTablet(dir, {"--continue", "g"}, env, "", kBack + kBack + kChain2 + kBack + kClosed2 + kEnd, err).code,
              0)
        << err;
    std::size_t told = 0;
    for (std::size_t at = err.find("not in step"); at != std::string::npos; at = err.find("not in step", at + 1)) {
      ++told;
    }
    EXPECT_EQ(told, 1u) << err;
    EXPECT_NE(err.find("g.gpkg: not in step with the drawing taken up"), std::string::npos) << err;
    std::vector<std::string> lines = features(dir.file("g.gpkg"), "lines", "kind");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "closed LINESTRING (1000 1000,6000 1000,6000 6000,1000 6000,1000 1000)");
    lines.pop_back();
    std::vector<std::string> earlier = lines;
    for (const std::string& p : features(dir.file("g.gpkg"), "points", "layer")) earlier.push_back(p);
    EXPECT_EQ(earlier, before) << "the earlier features as they were";
  }
}

}  // namespace
}  // namespace mirudan
