// The two runs of the station: digitizing (mirudan [TXT]) and a sheet
// calibration (mirudan --calibrate FILE). Each reads the settings and the
// calibration before anything is shown, created or opened, and returns the
// exit status.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "digitizer/calibration_file.h"
#include "platform/system/whole_files.h"
#include "run/run.h"

namespace mirudan::program {

// `tail` is the command tail as typed (UTF-8).
int digitize(const std::string& tail);
// `file` is the calibration file the run writes; the calibration it already
// holds gives its sheet coordinates.
int calibrate(const std::string& file);
// Takes up the drawing NAME.DXF (`name` with or without .DXF) where an
// earlier run left it: with the settings kept beside it, its elements on the
// screen and in take-back's reach, its files growing on.
int continueDrawing(const std::string& name);

// What taking up a drawing needs, read and checked before anything is shown:
// the run's continuation, the drawing's files opened for copying, and the
// calibration its records went through.
struct TakenUp {
  run::Continuation continuation;
  std::unique_ptr<platform::ByteSource> dxf, text;
  // Its transform, and the rest of its file when that still holds it.
  std::optional<digitizer::Calibration> calibration;
  std::string calibrationFile;
  std::string calibrationStatus;  // Shift JIS, for the status line
  std::string note;               // a line for standard error, or ""
};
// Nothing, with the line for standard error, when the drawing cannot be
// taken up (no such drawing, another program's DXF, one without its trailer,
// a settings file that does not read); the files are then left as they are.
std::optional<TakenUp> takeUp(const std::string& name, std::string& refusal);

}  // namespace mirudan::program
