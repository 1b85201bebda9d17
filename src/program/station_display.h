// The display a run is shown on, as the settings name it: the window (when
// this mirudan has it), the terminal, or none. The one place where a build
// with the window and one without differ is station_display.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "devices/display/display.h"
#include "devices/port/virtual_tablet.h"
#include "devices/window/window_display.h"
#include "platform/console/keyboard.h"
#include "platform/screen/screen_model.h"
#include "platform/system/reactor.h"
#include "platform/sheet/sheet_overlay.h"
#include "program/settings.h"

namespace mirudan::platform {
class ScanSession;
class SheetCursor;
class SheetStation;
}

namespace mirudan::program {

// Whether a window can be opened: asked only when MIRUDAN_DISPLAY does not
// choose the display (opening a connection to the graphical session costs a
// little); never in a build without the window.
bool windowCanOpen();

class StationDisplay {
 public:
  // `builtIn` is the built-in tablet the window drives, or null. Throws
  // PlatformFailure (device unavailable) for the window in a build without
  // it.
  // `scan` is the scan tablet, whose scan the sheet window shows (and
  // whose live tablet its mouse drives), or null.
  StationDisplay(const platform::Settings& settings, platform::Keyboard& keyboard, platform::Reactor& reactor,
                 platform::VirtualTablet* builtIn, platform::ScanSession* scan = nullptr);
  ~StationDisplay();

  platform::Display& display() { return *display_; }
  // Shows what changed on the screen and in the sheet window (before every
  // wait).
  void present(platform::ScreenModel& screen);
  // Opens the sheet window when the settings ask for it from the start.
  // Throws PlatformFailure when it cannot be opened.
  void openSheetIfWanted();
  // The sheet window's overlay the runs feed; null without the window.
  platform::SheetOverlay* sheetOverlay();
  // Gives the display and the sheet window back.
  void restore();
  // Called as the digitizing phase begins: from then on the keyboard keeps
  // only the keys that can still be taken, and the window's keys are the
  // tablet's buttons.
  std::function<void()> digitizingBegins(platform::Keyboard& keyboard);
  // Turns the window's keys into the tablet's buttons or back (nothing
  // without the window).
  std::function<void(bool)> keysAreButtons();
  // A failure in the window: the message and its reason stay on the screen
  // until a key or a button is pressed or the window is closed. Other
  // displays show nothing more.
  void holdFailure(platform::ScreenModel& screen, const std::string& message, const std::string& detail,
                   platform::Reactor& reactor);

 private:
  const platform::Settings& settings_;
  std::unique_ptr<platform::Display> display_;
  platform::WindowDisplay* window_ = nullptr;  // the display when it is the window
#ifdef MIRUDAN_HAVE_WINDOW
  // With the window: the sheet window beside it and what its mouse drives.
  std::unique_ptr<platform::SheetCursor> sheetCursor_;
  std::unique_ptr<platform::SheetStation> sheet_;
#endif
  bool scan_ = false;  // the tablet is a scan: the sheet window opens at the start
};

}  // namespace mirudan::program
