// The sheet calibration run (`mirudan --calibrate FILE`): the operator presses
// the cursor's Z on control points of the sheet and types their sheet
// coordinates; the fits with their residuals are shown, the operator picks the
// model, and the calibration is written to FILE. With an earlier calibration
// in FILE its sheet coordinates are kept and only the presses are asked for,
// in the same order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "digitizer/calibration_file.h"
#include "platform/console/console.h"
#include "platform/features/ground_system.h"
#include "platform/port/port.h"
#include "platform/screen/screen_model.h"
#include "platform/sheet/sheet_overlay.h"
#include "platform/system/files.h"
#include "run/run.h"

namespace mirudan::run {

struct CalibrationPlatform {
  platform::Console& console;
  platform::ScreenModel& screen;
  platform::FileSystem& files;
  // Opens COM1 (once, after the screen is drawn).
  std::function<std::unique_ptr<platform::Port>()> openPort;
  // True while a press is awaited: the built-in tablet then takes the keys
  // Z, 1, 2, 3; false while sheet coordinates are typed. May be empty.
  std::function<void(bool)> keysAreButtons;
  // Called when the run starts ending through F10 or a stop. May be empty.
  std::function<void()> endingBegins;
  // The date written to the file (ISO 8601, UTC).
  std::function<std::string()> now;
  // The sheet window's overlay, which shows the control points (null: no
  // sheet window).
  platform::SheetOverlay* overlay = nullptr;
  // The coordinate system the control points are typed in (MIRUDAN_CRS;
  // null: sheet millimetres). A recalibration keeps the earlier file's.
  platform::GroundSystem* system = nullptr;
};

// The most control points one calibration takes (the residual table shows
// one row each, above its sums and the prompts).
constexpr std::size_t kMaxControlPoints = 14;

// Runs the calibration. `sjisPath` is FILE in Shift JIS; `previous` is the
// calibration FILE holds, if any. F10 ends the run without writing FILE.
RunOutcome runCalibration(const std::string& sjisPath, const std::optional<digitizer::Calibration>& previous,
                          CalibrationPlatform& platform);

// The status line's text for a calibration in use: its name, model and RMS
// (Shift JIS).
std::string calibrationStatus(const std::string& sjisName, const digitizer::Calibration& calibration);

}  // namespace mirudan::run
