// The sheet window as the program wires it beside the station's window: the
// overlay the run feeds, the window (opened at the start or on F9), the
// levels of the scan it shows (their cache built the first time, with a
// progress bar in the window) or a blank sheet, and the cursor its mouse
// drives.
#pragma once

#include <memory>
#include <string>

#include "devices/port/virtual_tablet.h"
#include "devices/scan/scan_tablet.h"
#include "maps/maps_library.h"
#include "devices/window/sheet_window.h"
#include "devices/window/window_display.h"
#include "platform/console/keyboard.h"
#include "platform/sheet/sheet_image.h"
#include "platform/sheet/sheet_levels.h"
#include "platform/sheet/sheet_overlay.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

// The built-in tablet's cursor driven from the sheet window over the blank
// sheet of `mapping` (one scan pixel a tablet unit there).
std::unique_ptr<SheetCursor> virtualSheetCursor(VirtualTablet& tablet, const SheetMapping& mapping);
// The scan tablet's cursor driven from the sheet window over its scan.
std::unique_ptr<SheetCursor> scanSheetCursor(ScanTablet& tablet);

class SheetStation {
 public:
  // `scan` null: a blank sheet the size of the tablet's area; a scan's
  // levels are read through `maps`. `cursor` may be null (a tablet the
  // mouse cannot drive).
  SheetStation(Keyboard& keyboard, Reactor& reactor, WindowDisplay& station, SheetImage* scan, std::string scanPath,
               SheetCursor* cursor, const maps::MapsLibrary* maps = nullptr);
  ~SheetStation();

  SheetOverlay& overlay() { return overlay_; }
  const SheetMapping& mapping() const { return mapping_; }

  // Opens the window, or brings it back. Throws PlatformFailure when it
  // cannot be opened.
  void open();
  // Draws what changed (before every wait).
  void present();
  void setKeysAreButtons(bool on);
  // Ink snapping the window switches, shows and gives its zoom (null: none).
  void setSnap(snap::SheetSnapping* snap);
  void restore();

 private:
  Keyboard& keyboard_;
  Reactor& reactor_;
  SheetImage* scan_;
  const maps::MapsLibrary* maps_;
  std::string scanPath_;
  SheetCursor* cursor_;
  SheetMapping mapping_;
  SheetOverlay overlay_;
  std::unique_ptr<SheetLevels> levels_;
  std::unique_ptr<SheetWindow> window_;
  bool keysAreButtons_ = false;
  snap::SheetSnapping* snap_ = nullptr;
};

}  // namespace mirudan::platform
