#include "program/runs.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "digitizer/calibration_file.h"
#include "digitizer/qgis_points.h"
#include "geo/geopackage.h"
#include "geo/scan_georeference.h"
#include "program/maps_loader.h"
#include "platform/system/descriptor.h"
#include "modes/drawing_journal.h"
#include "output/dxf_writer.h"
#include "output/mend.h"
#include "platform/system/failure.h"
#include "platform/system/whole_files.h"
#include "program/named_files.h"
#include "program/station.h"
#include "run/calibration_run.h"
#include "run/run.h"
#include "sjis.h"
#include "texts.h"

namespace mirudan::program {

namespace {

// A name in Shift JIS for the screen and the file system (as typed when it
// has no Shift JIS form).
std::string sjisOrAsTyped(const std::string& utf8) {
  std::string out;
  return sjis::fromUtf8(utf8, out) ? out : utf8;
}

// Reads a calibration file. Returns false with one line for standard error.
// A missing file is an error unless `missingIsEmpty`.
bool loadCalibration(const std::string& path, std::optional<digitizer::Calibration>& out, bool missingIsEmpty,
                     std::string& why) {
  platform::Result<std::string> text = platform::readWholeFile(path, 1 << 20);
  if (!text && text.failure().error == ENOENT && missingIsEmpty) return true;
  if (!text) {
    // The reason behind the path, or the operating system's own.
    const std::string& detail = text.failure().detail;
    const std::string named = path + ": ";
    why = detail.rfind(named, 0) == 0 ? detail.substr(named.size()) : std::strerror(text.failure().error);
    return false;
  }
  platform::Result<digitizer::Calibration> parsed = digitizer::parseCalibration(*text);
  if (!parsed) {
    why = parsed.failure().detail;
    return false;
  }
  out = std::move(parsed).value();
  return true;
}

// A QGIS .points file as the control points of an earlier calibration: the
// map coordinates are the sheet (or, with its system, ground) coordinates,
// the source ones where each was pressed; points not enabled are left out.
bool loadQgisPoints(const std::string& path, std::optional<digitizer::Calibration>& out, std::string& why) {
  platform::Result<std::string> text = platform::readWholeFile(path, 1 << 20);
  if (!text) {
    why = text.failure().detail;
    return false;
  }
  platform::Result<digitizer::QgisPoints> parsed = digitizer::parseQgisPoints(*text);
  if (!parsed) {
    why = parsed.failure().detail;
    return false;
  }
  digitizer::Calibration c;
  c.system = parsed->system;
  for (const digitizer::QgisPoint& q : parsed->points) {
    if (!q.enabled) continue;
    c.points.push_back({q.sourceX, q.sourceY, q.mapX, q.mapY});
    if (c.hasSystem()) c.ground.push_back({q.mapX, q.mapY});
  }
  if (c.points.size() < 2) {
    why = "it has fewer than 2 enabled control points";
    return false;
  }
  if (c.hasSystem()) c.origin = c.ground.front();
  out = std::move(c);
  return true;
}

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The files the settings name, and `more`: one line on standard error and
// false when one the run writes is another of them.
bool filesApart(const std::vector<platform::RunFile>& files) {
  std::optional<std::string> refused = platform::sameFileRefusal(files);
  if (refused) std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(*refused).c_str());
  return !refused;
}

// The check of the drawing's files (each followed by its backup, Shift JIS
// names) against the files the settings name.
std::function<std::optional<std::string>(const std::vector<std::string>&)> drawingFilesApart(
    std::vector<platform::RunFile> named) {
  return [named](const std::vector<std::string>& written) {
    std::vector<platform::RunFile> all = named;
    for (std::size_t i = 0; i < written.size(); ++i) {
      std::string name;
      if (!sjis::toUtf8(written[i], name)) continue;  // no such file can exist; creating it fails
      const bool backup = i % 2 == 1;
      all.push_back({name, "",
                     backup ? name + ", the backup this run keeps of " + name.substr(0, name.size() - 4)
                            : name + ", a file this run writes",
                     true});
    }
    return platform::sameFileRefusal(all);
  };
}


// A Shift JIS name as the file system takes it (as it is when it has no
// UTF-8 form).
std::string utf8OrAsTyped(const std::string& sjisName) {
  std::string out;
  return sjis::toUtf8(sjisName, out) ? out : sjisName;
}

// Where the GeoPackage of a calibrated run puts its features: in the
// calibration's system, with its accuracy statement as the file's metadata.
geo::MapFrame mapFrame(const digitizer::Calibration& c, double drawingScale) {
  geo::MapFrame frame;
  if (c.hasSystem() && drawingScale > 0) {
    frame.system = c.system;
    frame.originX = c.origin.x;
    frame.originY = c.origin.y;
    frame.metresPerUnit = c.scale / 1000 / drawingScale;
  }
  const auto fixed = [](double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", v);
    return std::string(text);
  };
  auto& m = frame.metadata;
  m.push_back({"MIRUDAN_CALIBRATION_MODEL", digitizer::modelName(c.model)});
  m.push_back({"MIRUDAN_CALIBRATION_DATE", c.date});
  m.push_back({"MIRUDAN_RESOLUTION", fixed(c.resolutionMm) + " mm (" + c.resolutionOf + ")"});
  if (c.hasSystem()) m.push_back({"MIRUDAN_MAP_SCALE", "1:" + fixed(c.scale)});
  const digitizer::AccuracyStatement& a = c.accuracy;
  if (a.available) {
    m.push_back({"MIRUDAN_CHECK_RMS_MM", fixed(a.rmsMm)});
    m.push_back({"MIRUDAN_CHECK_WORST_MM", fixed(a.worstMm)});
    if (c.hasSystem()) {
      m.push_back({"MIRUDAN_CHECK_RMS_M", fixed(a.rmsMm * c.scale / 1000)});
      m.push_back({"MIRUDAN_CHECK_WORST_M", fixed(a.worstMm * c.scale / 1000)});
    }
    m.push_back({"MIRUDAN_NMAS", std::string(a.pass ? "pass" : "fail") + ": " + std::to_string(a.within) + " of " +
                                     std::to_string(a.checked) + " check points within " + fixed(a.limitMm) +
                                     " mm on the paper (90 % needed)"});
  } else {
    m.push_back({"MIRUDAN_NMAS", "not checked: fewer than 4 control points"});
  }
  return frame;
}

// MIRUDAN_EXPORT: the map features beside the drawing, opened once its
// files are (a drawing taken up goes on in its own GeoPackage).
void keepFeatures(const platform::Settings& settings, run::RunPlatform& platform,
                  std::unique_ptr<geo::MapFeatures>& features, const std::optional<geo::GroundSystem>& ground,
                  bool append, const digitizer::Calibration* calibration = nullptr) {
  if (!settings.geoPackage) return;
  platform.openFeatures = [&features, ground, append, calibration](const std::string& sjisBaseName,
                                                                   double scale) -> platform::FeatureSink* {
    // A calibration in a coordinate system puts the features there, with
    // its accuracy statement as the file's metadata.
    const geo::MapFrame frame = calibration && !ground ? mapFrame(*calibration, scale) : geo::MapFrame{};
    features = maps().openGeoPackage(utf8OrAsTyped(sjisBaseName) + ".gpkg", ground ? &*ground : nullptr, append,
                                     frame);
    return features.get();
  };
}

// Closes the GeoPackage and writes the exports made from it, each told in
// the summary; a failure is told there too, and gives the run's failure
// status when the run had none.
void finishFeatures(geo::MapFeatures& features, const std::vector<geo::ExportFormat>& exports,
                    run::RunOutcome& outcome) {
  const bool whole = features.close();
  std::string line = features.path() + ": " + std::to_string(features.lines()) + " lines, " +
                     std::to_string(features.points()) + " points";
  if (!whole) line += ", the last elements not committed";
  if (!features.backup().empty()) line += "; the file it replaced is kept as " + features.backup();
  outcome.summary.push_back(line);
  if (!features.outOfStep().empty()) {
    outcome.summary.push_back(features.path() + ": not in step with the drawing taken up (" + features.outOfStep() +
                              "): BACKSPACE leaves the features of the earlier sittings in it");
  }
  for (geo::ExportFormat format : exports) {
    try {
      for (const std::string& written : maps().exportGeoPackage(features.path(), format)) {
        outcome.summary.push_back(written + ": exported from " + features.path());
      }
    } catch (const platform::PlatformFailure& f) {
      outcome.summary.push_back(f.detail());
      if (outcome.status == 0) outcome.status = 1;
    }
  }
}

// The status line's calibration of a georeferenced scan: the scan's name
// without its folders and its coordinate system.
std::string georeferenceStatus(const std::string& scanPath, const geo::ScanGeoreference& georeference) {
  std::string name = scanPath;
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name + " " + (georeference.name.empty() ? std::string("GROUND, NO SYSTEM") : georeference.name);
}


}  // namespace

int digitize(const std::string& tail) {
  std::optional<platform::Settings> settings = readProcessSettings();
  if (!settings) return 2;
  const std::vector<platform::RunFile> named = platform::settingFiles(*settings, true);
  if (!filesApart(named)) return 2;
  // The calibration every record is mapped through.
  std::optional<digitizer::Calibration> calibration;
  const std::string& path = settings->calibration;
  std::string why;
  if (!path.empty() && !loadCalibration(path, calibration, false, why)) {
    std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable("MIRUDAN_CALIBRATION=" + path + ": " + why).c_str());
    return 2;
  }
  // Without a calibration file, a georeferenced scan is its own calibration:
  // the drawing is in the scan's coordinate system.
  std::optional<geo::ScanGeoreference> georeference;
  const auto* scan = std::get_if<platform::ScannedSheet>(&settings->tablet);
  if (!calibration && scan != nullptr) {
    georeference = maps().readScanGeoreference(scan->path, why);
    if (!why.empty()) {
      std::fprintf(stderr, "mirudan: %s\n",
                   platform::escapeUnprintable("MIRUDAN_COM1=" + platform::tabletText(settings->tablet) + ": " + why)
                       .c_str());
    }
  }
  texts();  // the texts are converted once, before anything is shown
  return runOnStation(*settings, [&](Station& station) {
    if (calibration) {
      station.screen().status().setCalibration(run::calibrationStatus(sjisOrAsTyped(path), *calibration));
    }
    std::optional<platform::SheetMapping> scanMapping;
    if (georeference && station.scan() != nullptr) {
      scanMapping = station.scan()->mapping();
      calibration.emplace();  // its transform is made once the scale is known
      station.screen().status().setCalibration(sjisOrAsTyped(georeferenceStatus(scan->path, *georeference)));
    }
    run::RunPlatform platform{station.console(), station.screen(),      station.files(),
                              station.portOpener(), station.digitizingBegins(), Station::endingBegins()};
    platform.overlay = station.sheetOverlay();
    platform.openTablet = station.tabletOpener();
    platform.calibrationName = scanMapping ? scan->path : path;
    if (scanMapping) {
      // Ground millimetres divided by the drawing's scale: the DXF file's
      // values, times the scale, are the ground coordinates in millimetres.
      platform.settingsChosen = [&](const modes::RunSettings& chosen) {
        calibration->transform.h =
            maps().tabletToGround(*georeference, scanMapping->dpi, scanMapping->heightPx, chosen.scale);
        if (platform.overlay) platform.overlay->setCalibration(calibration->transform.h);
      };
    }
    // Under a calibration the modes work in sheet millimetres: the sheet
    // window maps the drawing back onto the tablet.
    if (platform.overlay && calibration) platform.overlay->setCalibration(calibration->transform.h);
    platform.refuseWritten = drawingFilesApart(named);
    std::unique_ptr<geo::MapFeatures> features;
    std::optional<geo::GroundSystem> ground;
    if (scanMapping && !georeference->wkt.empty()) {
      ground = geo::GroundSystem{georeference->wkt, georeference->metresPerUnit};
    }
    keepFeatures(*settings, platform, features, ground, false, calibration ? &*calibration : nullptr);
    run::RunOutcome outcome =
        run::runSystem(sjisOrAsTyped(tail), platform, calibration ? &calibration->transform : nullptr);
    if (features) finishFeatures(*features, settings->exports, outcome);
    return outcome;
  });
}

namespace {

bool endsWithDxf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".DXF";
}

}  // namespace

std::optional<TakenUp> takeUp(const std::string& name, std::string& refusal) {
  auto refuse = [&refusal](const std::string& line) -> std::optional<TakenUp> {
    refusal = line;
    return std::nullopt;
  };
  const std::string base = endsWithDxf(name) ? name.substr(0, name.size() - 4) : name;
  const std::string dxfPath = base + ".DXF";
  const std::string textPath = base + ".TXT";
  const std::string settingsPath = base + run::kSettingsExtension;
  std::unique_ptr<platform::WholeFiles> files = platform::makePosixWholeFiles();
  TakenUp t;
  run::Continuation& c = t.continuation;
  try {
    if (!files->exists(dxfPath)) return refuse(dxfPath + ": there is no such drawing to take up");
    const output::MendPlan dxfPlan = output::planDxfMend(*files->open(dxfPath));
    if (dxfPlan.refused) {
      return refuse(dxfPath + ": not a drawing of this station (" + dxfPlan.reason + "); it is left as it is");
    }
    if (!dxfPlan.whole) {
      return refuse(dxfPath + ": the drawing ends without its trailer (its run was cut short); mend it first: "
                              "mirudan --mend " + base);
    }
    c.files.dxfBytes = dxfPlan.keep - output::DxfWriter::kTrailerSize;
    c.files.entities = dxfPlan.entities;

    // The settings file: missing in a drawing made before it was kept (or
    // emptied when it could not be written), and the scale and the interval
    // are then asked.
    platform::Result<std::string> kept = platform::readWholeFile(settingsPath, std::size_t{1} << 30);
    std::optional<modes::DrawingJournalContents> contents;
    if (!kept && kept.failure().error != ENOENT) {
      return refuse(settingsPath + ": " + std::strerror(kept.failure().error));
    }
    if (kept && !kept->empty()) {
      std::string why;
      contents = modes::readJournal(*kept, why);
      if (!contents) return refuse(settingsPath + ": " + why + "; the drawing is left as it is");
    }
    if (contents) {
      c.settings = contents->settings;
      c.start = contents->start;
    } else {
      c.askSettings = true;
      c.settings.textFile = files->exists(textPath);
      c.start.dxf = c.files.dxfBytes;
    }

    if (c.settings.textFile) {
      if (!files->exists(textPath)) return refuse(textPath + ": the drawing's coordinate text file is missing");
      const output::MendPlan textPlan = output::planTextMend(*files->open(textPath));
      if (textPlan.refused) {
        return refuse(textPath + ": not a coordinate text file of this station (" + textPlan.reason + ")");
      }
      if (!textPlan.whole) {
        return refuse(textPath + ": the file ends with half a record; mend the drawing first: mirudan --mend " + base);
      }
      c.files.textBytes = textPlan.keep;
      c.files.textRecords = textPlan.records;
    }
    if (!c.settings.textFile) c.start.text = 0;
    const output::OutputMark now{c.files.dxfBytes, c.files.textBytes, c.files.entities, c.files.textRecords};
    if (contents) {
      c.resume = modes::resumePoint(*contents, now);
      if (contents->transform) {
        t.calibration.emplace();
        t.calibration->transform.h = *contents->transform;
        t.calibrationFile = contents->calibrationName;
        std::optional<digitizer::Calibration> file;
        std::string why;
        if (!t.calibrationFile.empty() && loadCalibration(t.calibrationFile, file, false, why)) {
          t.calibrationStatus = run::calibrationStatus(sjisOrAsTyped(t.calibrationFile), *file);
          // The same calibration still in its file: its coordinate system
          // places the GeoPackage's features as in the first run.
          if (file->transform.h == *contents->transform) t.calibration = *file;
        } else {
          t.calibrationStatus = sjisOrAsTyped(t.calibrationFile);
        }
      }
      if (!c.resume.exact) {
        t.note = settingsPath + ": the drawing holds records its settings file does not describe; BACKSPACE "
                                "reaches only the elements after them";
      }
    }
    // Opened now: the run keeps these files as .BAK and copies them from here.
    t.dxf = files->open(dxfPath);
    c.files.dxf = t.dxf.get();
    if (c.settings.textFile) {
      t.text = files->open(textPath);
      c.files.text = t.text.get();
    }
  } catch (const platform::PlatformFailure& f) {
    return refuse(f.detail());
  }
  c.settings.baseName = sjisOrAsTyped(base);
  return t;
}

int continueDrawing(const std::string& name) {
  std::optional<platform::Settings> settings = readProcessSettings();
  if (!settings) return 2;
  std::string refusal;
  std::optional<TakenUp> t = takeUp(name, refusal);
  if (!t) {
    std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(refusal).c_str());
    return 1;
  }
  if (!t->note.empty()) std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(t->note).c_str());
  texts();  // the texts are converted once, before anything is shown
  return runOnStation(*settings, [&](Station& station) {
    if (t->calibration) station.screen().status().setCalibration(t->calibrationStatus);
    run::RunPlatform platform{station.console(), station.screen(),      station.files(),
                              station.portOpener(), station.digitizingBegins(), Station::endingBegins()};
    platform.overlay = station.sheetOverlay();
    if (t->calibration) platform.calibrationName = t->calibrationFile;
    if (platform.overlay && t->calibration) platform.overlay->setCalibration(t->calibration->transform.h);
    std::unique_ptr<geo::MapFeatures> features;
    keepFeatures(*settings, platform, features, std::nullopt, true, t->calibration ? &*t->calibration : nullptr);
    run::RunOutcome outcome =
        run::runSystem("", platform, t->calibration ? &t->calibration->transform : nullptr, &t->continuation);
    if (features) finishFeatures(*features, settings->exports, outcome);
    return outcome;
  });
}

int calibrate(const std::string& file) {
  std::optional<platform::Settings> settings = readProcessSettings();
  if (!settings) return 2;
  std::vector<platform::RunFile> named = platform::settingFiles(*settings, false);
  named.push_back({file, "", file + ", the calibration file this run writes", true});
  if (!filesApart(named)) return 2;
  // The calibration FILE already holds: its sheet coordinates are kept.
  std::optional<digitizer::Calibration> previous;
  std::string why;
  if (!loadCalibration(file, previous, true, why)) {
    std::fprintf(stderr, "mirudan: %s (the file is left as it is)\n",
                 platform::escapeUnprintable("--calibrate " + file + ": " + why).c_str());
    return 2;
  }
  // MIRUDAN_POINTS: the control points of a QGIS .points file stand for
  // those of an earlier calibration: only the presses are asked, in its
  // order.
  if (!settings->points.empty()) {
    if (previous) {
      std::fprintf(stderr, "mirudan: %s\n",
                   platform::escapeUnprintable("MIRUDAN_POINTS=" + settings->points + ": " + file +
                                               " already holds control points; give a new FILE")
                       .c_str());
      return 2;
    }
    if (!loadQgisPoints(settings->points, previous, why)) {
      std::fprintf(stderr, "mirudan: %s\n",
                   platform::escapeUnprintable("MIRUDAN_POINTS=" + settings->points + ": " + why).c_str());
      return 2;
    }
  }
  // The coordinate system the control points are typed in (a
  // recalibration keeps the one its file has).
  std::unique_ptr<platform::GroundSystem> system;
  if (!settings->crs.empty() && !(previous && previous->hasSystem())) {
    system = maps().openGroundSystem(settings->crs, why);
    if (!system) {
      std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable("MIRUDAN_CRS: " + why).c_str());
      return 2;
    }
  }
  texts();  // the texts are converted once, before anything is shown
  return runOnStation(*settings, [&](Station& station) {
    run::CalibrationPlatform platform{station.console(),    station.screen(),         station.files(),
                                      station.portOpener(), station.keysAreButtons(), Station::endingBegins(),
                                      utcNow, station.sheetOverlay()};
    platform.system = system.get();
    return run::runCalibration(sjisOrAsTyped(file), previous, platform);
  });
}

}  // namespace mirudan::program
