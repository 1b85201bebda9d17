#include "program/runs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "digitizer/calibration_file.h"
#include "platform/system/whole_files.h"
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
  std::string text;
  int e = platform::readWholeFile(path, text);
  if (e == ENOENT && missingIsEmpty) return true;
  if (e != 0) {
    why = std::strerror(e);
    return false;
  }
  out = digitizer::parseCalibration(text, why);
  return out.has_value();
}

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

int digitize(const std::string& tail) {
  std::optional<platform::Settings> settings = readProcessSettings();
  if (!settings) return 2;
  // The calibration every record is mapped through.
  std::optional<digitizer::Calibration> calibration;
  const std::string& path = settings->calibration;
  std::string why;
  if (!path.empty() && !loadCalibration(path, calibration, false, why)) {
    std::fprintf(stderr, "mirudan: MIRUDAN_CALIBRATION=%s: %s\n", path.c_str(), why.c_str());
    return 2;
  }
  texts();  // the texts are converted once, before anything is shown
  return runOnStation(*settings, [&](Station& station) {
    if (calibration) {
      station.screen().status().setCalibration(run::calibrationStatus(sjisOrAsTyped(path), *calibration));
    }
    run::RunPlatform platform{station.console(), station.screen(),      station.files(),
                              station.portOpener(), station.digitizingBegins(), Station::endingBegins()};
    platform.overlay = station.sheetOverlay();
    // Under a calibration the modes work in sheet millimetres: the sheet
    // window maps the drawing back onto the tablet.
    if (platform.overlay && calibration) platform.overlay->setCalibration(calibration->transform.h);
    return run::runSystem(sjisOrAsTyped(tail), platform, calibration ? &calibration->transform : nullptr);
  });
}

int calibrate(const std::string& file) {
  std::optional<platform::Settings> settings = readProcessSettings();
  if (!settings) return 2;
  // The calibration FILE already holds: its sheet coordinates are kept.
  std::optional<digitizer::Calibration> previous;
  std::string why;
  if (!loadCalibration(file, previous, true, why)) {
    std::fprintf(stderr, "mirudan: --calibrate %s: %s (the file is left as it is)\n", file.c_str(), why.c_str());
    return 2;
  }
  texts();  // the texts are converted once, before anything is shown
  return runOnStation(*settings, [&](Station& station) {
    run::CalibrationPlatform platform{station.console(),    station.screen(),         station.files(),
                                      station.portOpener(), station.keysAreButtons(), Station::endingBegins(),
                                      utcNow, station.sheetOverlay()};
    return run::runCalibration(sjisOrAsTyped(file), previous, platform);
  });
}

}  // namespace mirudan::program
