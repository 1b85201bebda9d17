// One run of the system: start-up dialogue, digitizing phase with its mode
// cycle, and the end of the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digitizer/calibration_fit.h"
#include "modes/drawing_journal.h"
#include "modes/run_settings.h"
#include "output/drawing_output.h"
#include "platform/console/console.h"
#include "platform/features/feature_sink.h"
#include "platform/system/files.h"
#include "platform/system/key_trap.h"
#include "platform/port/port.h"
#include "platform/screen/screen_model.h"
#include "platform/sheet/sheet_overlay.h"

namespace mirudan::run {

// What a run uses of the platform.
struct RunPlatform {
  platform::Console& console;
  platform::ScreenModel& screen;
  platform::FileSystem& files;
  // Gives COM1's port (called once, when the digitizing phase is entered).
  std::function<std::unique_ptr<platform::Port>()> openPort;
  // Called when the digitizing phase begins and the keyboard is no longer
  // read by the dialogue (the built-in tablet then takes Z, 1, 2, 3).
  std::function<void()> digitizingBegins;
  // Called when the run starts ending through the end-of-run steps: a second
  // stop from then on ends the program at once.
  std::function<void()> endingBegins;
  // The sheet window's overlay, told of every line the drawing view draws
  // and of what a take-back removes (null: no sheet window).
  platform::SheetOverlay* overlay = nullptr;
  // Asked once the drawing's name is known, before the port is opened or
  // any file is written, with the files the run is to write (Shift JIS
  // names: each of the drawing's files followed by the backup kept of it):
  // the line that
  // refuses them when one is also a file the settings name (the run then
  // ends with exit status 2 and writes nothing); nothing when they may be
  // written.
  std::function<std::optional<std::string>(const std::vector<std::string>& written)> refuseWritten = nullptr;
  // Opens the tablet's port before the first question, so that a tablet
  // that cannot be reached is told at once; openPort then hands that port
  // on. Throws PlatformFailure. May be empty.
  std::function<void()> openTablet = nullptr;
  // The name of the calibration the records go through, for the drawing's
  // settings file.
  std::string calibrationName = std::string();
  // Opens the map features kept beside the files, once the drawing's
  // output files are open (its Shift JIS base name): null when none are
  // kept. Throws PlatformFailure. May be empty.
  // `scale` is the drawing's scale (the features' coordinates are sheet
  // millimetres times it).
  std::function<platform::FeatureSink*(const std::string& sjisBaseName, double scale)> openFeatures = nullptr;
  // Told the drawing's settings as soon as the dialogue has them, before
  // the sheet calibration the run was given is first read: a calibration
  // that depends on the scale (a georeferenced scan's) is completed here.
  // May be empty.
  std::function<void(const modes::RunSettings& settings)> settingsChosen = nullptr;
};

// The drawing's settings file is its base name with this extension.
inline constexpr const char* kSettingsExtension = ".mirudan";

// A drawing taken up where an earlier run left it.
struct Continuation {
  modes::RunSettings settings;  // with the base name (Shift JIS)
  // The drawing has no settings file: the scale and the interval are asked.
  bool askSettings = false;
  output::DrawingOutput::Prior files;
  // The settings file's first lines (the start mark of its header) and its
  // elements the files hold, with the values to go on from.
  output::OutputMark start;
  modes::ResumePoint resume;
};

struct RunOutcome {
  int status = 0;
  // Set when a platform failure stopped the run: the message and the line
  // that names the path or device with the operating system's reason.
  std::optional<std::string> message;
  std::string detail;
  // Where the work went, one UTF-8 line per file (path, records, size and a
  // kept backup); "no file written" when the run created none.
  std::vector<std::string> summary;
};

// The exit status of a run that ended through the end-of-run steps: 0 for
// F10 and the closed window, 128 + N after signal N.
int endStatus(const platform::KeyTrap& trap);

// Runs the system once with the given command tail (Shift JIS). With a sheet
// calibration, every tablet record is mapped through it before the modes see
// it.
RunOutcome runSystem(const std::string& commandTail, RunPlatform& platform,
                     const digitizer::SheetTransform* sheet = nullptr, const Continuation* continuation = nullptr);

}  // namespace mirudan::run
