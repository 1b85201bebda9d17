// The files a run's settings name, checked before anything is written: a
// file the run writes (the recording, a drawing, a backup, a calibration
// file) must be none of the other files of the run, neither by name nor
// through a link, so that a slip in a setting never overwrites the tablet's
// own recording, the calibration or the drawing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "program/settings.h"

namespace mirudan::platform {

// A file the run reads or writes: its path (UTF-8), the setting that names
// it, what it is (for the message that refuses it) and whether the run
// writes it.
struct RunFile {
  std::string path;
  std::string setting;  // "MIRUDAN_RECORD=PATH", or "" for a file the run names itself
  std::string what;     // "the recording (MIRUDAN_RECORD)", "zu.DXF, a drawing this run writes", ...
  bool written = false;
};

// The files the settings name: the tablet's own file (a replay or a device),
// the recording, and (when the run uses it) the calibration.
std::vector<RunFile> settingFiles(const Settings& settings, bool usesCalibration);

// The first file a setting names for writing that is not a regular file, or
// the first file the run writes that is also another of the files, as one
// line for standard error; nothing when they are all different.
std::optional<std::string> sameFileRefusal(const std::vector<RunFile>& files);

}  // namespace mirudan::platform
