// The station a run works on: the settings read, the display made, the
// tablet made, the keyboard, console, screen and files wired to them. The
// runs (a digitizing run, a calibration run) get their platform from here,
// and the station shows how the run ended.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/screen/screen_model.h"
#include "platform/system/files.h"
#include "platform/system/key_trap.h"
#include "platform/system/reactor.h"
#include "program/settings.h"
#include "program/station_display.h"
#include "program/station_tablet.h"
#include "run/run.h"

namespace mirudan::program {

// Reads the settings from the process' environment. A value outside the
// accepted forms is told on standard error (nothing returned: exit status 2).
std::optional<platform::Settings> readProcessSettings();

class Station {
 public:
  // F10 and the stops are marked in `trap`, which outlives the station.
  // Throws PlatformFailure when the display or the tablet cannot be had.
  Station(const platform::Settings& settings, platform::KeyTrap& trap);

  platform::Console& console() { return console_; }
  platform::ScreenModel& screen() { return screen_; }
  platform::FileSystem& files() { return *files_; }
  std::function<std::unique_ptr<platform::Port>()> portOpener();
  // Opens the tablet's port ahead of the questions; portOpener() hands it on.
  std::function<void()> tabletOpener();
  std::function<void()> digitizingBegins() {
    return [this, begins = display_->digitizingBegins(keyboard_)] {
      digitizing_ = true;
      begins();
    };
  }
  std::function<void(bool)> keysAreButtons() { return display_->keysAreButtons(); }
  // The sheet window's overlay the runs feed (null: no sheet window).
  platform::SheetOverlay* sheetOverlay() { return display_->sheetOverlay(); }
  // The scan tablet's scan (null: the tablet is no scan).
  platform::ScanSession* scan() { return tablet_->scan(); }
  // From the end of a run on a second stop ends the program at once.
  static std::function<void()> endingBegins();

  // Shows how the run ended (a failure held in the window), gives the display
  // back and tells the outcome on standard error. Returns the exit status.
  int finish(const run::RunOutcome& outcome);

 private:
  void takeSnapshot();
  // The end of a paced replay in a terminal: the finished screen stays, with
  // a word on the status line, until a key is pressed.
  void holdReplayEnd();

  platform::KeyTrap& trap_;
  // A paced replay shown in a terminal display.
  bool pacedInTerminal_ = false;
  // The run has reached its digitizing phase.
  bool digitizing_ = false;
  platform::Reactor reactor_;
  platform::Keyboard keyboard_;
  platform::ScreenModel screen_;
  platform::Console console_;
  // Made tablet first, display second; the tablet goes first at the end.
  std::unique_ptr<StationDisplay> display_;
  std::unique_ptr<StationTablet> tablet_;
  std::unique_ptr<platform::FileSystem> files_;
};

// Makes the station and runs `run` on it. A display or tablet that cannot be
// had is told on standard error (exit status 1) before anything is shown.
int runOnStation(const platform::Settings& settings, const std::function<run::RunOutcome(Station&)>& run);

}  // namespace mirudan::program
