// The sheet window, beside the station's window: the sheet (a scan, or a
// blank sheet the size of the tablet's area) with the drawing over it in
// the station's colours, the control points of a calibration, the cursor as
// a crosshair, and a line with the pointer's sheet coordinates and the zoom.
// It zooms and pans as image viewers do and can be resized; on a HiDPI
// screen it draws in the screen's own pixels.
//
// Mouse and keys (in this window):
//   wheel                 zoom about the pointer, from the whole sheet to 16
//                         screen pixels a scan pixel
//   middle button drag,   pan
//   or SPACE + left drag
//   + / -                 zoom in / out by two (about the pointer)
//   HOME or 0             the whole sheet
//   arrow keys            pan by an eighth of the window
//   left button, Z 1 2 3  the cursor's buttons Z, 1, 2, 3 (with a cursor)
//   right button          BACKSPACE (while digitizing)
//   S                     ink snapping on or off (with a scan and snapping);
//                         where a press would land shows as a ring
//   BACKSPACE RETURN F10 F12   as in the station's window
// While an answer is typed (keys not the cursor's buttons) the keys that
// type characters type them into the answer, as in the station's window.
// A click outside the sheet is no press. Closing the window hides it; F9 in
// the station's window brings it back.
//
// It waits on nothing of its own: the station's window empties SDL's queue
// and hands it this window's events, and present() (before every wait)
// draws when something changed, at most 60 times a second. While tiles of
// the scan are still to be read it asks to be woken again at once; idle, it
// asks for nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console/keyboard.h"
#include "platform/sheet/sheet_image.h"
#include "platform/sheet/sheet_levels.h"
#include "platform/sheet/sheet_overlay.h"
#include "platform/system/reactor.h"
#include "snap/sheet_snapping.h"

namespace mirudan::platform {

// What the sheet window's mouse and keys drive: a tablet's cursor whose
// positions are scan positions (pixels with fractions).
class SheetCursor {
 public:
  enum class Source : std::uint8_t { Mouse, KeyZ, Key1, Key2, Key3 };
  virtual ~SheetCursor() = default;
  virtual void pointerAt(double u, double v) = 0;
  virtual void press(Source source) = 0;
  virtual void release(Source source) = 0;
};

class SheetWindow : public Reactor::Source {
 public:
  // Shows the window (again), raised.
  virtual void open() = 0;
  virtual bool isOpen() const = 0;
  // The sheet's picture from now on (null: blank until given).
  virtual void setLevels(SheetLevels* levels) = 0;
  // Shows a progress bar over the window with `what` (ASCII) and the part
  // done, at once. False when the window was closed or the run is to stop.
  virtual bool showProgress(double done, std::string_view what) = 0;
  // Draws what changed since the last call, when a frame is due.
  virtual void present() = 0;
  // Whether the keys Z, 1, 2, 3 and the right button are the cursor's
  // (in the digitizing phase and while a calibration awaits a press).
  virtual void setKeysAreButtons(bool on) = 0;
  // Ink snapping on the scan (null: none): the key S switches it, and the
  // window shows where a press would land and tells it the zoom.
  virtual void setSnap(snap::SheetSnapping* snap) = 0;
  // Closes the window for good. Safe to call more than once.
  virtual void restore() = 0;

  // Reactor::Source: no descriptor of its own.
  void addFds(std::vector<pollfd>&) override {}
};

// Opens the sheet window for a sheet of the given mapping (its size and
// resolution). `cursor` may be null: the window then only shows. SDL's video
// must be started (the station's window is open). Throws PlatformFailure
// (device unavailable) when the window cannot be opened.
std::unique_ptr<SheetWindow> makeSheetWindow(Keyboard& keyboard, SheetOverlay& overlay, const SheetMapping& mapping,
                                             SheetCursor* cursor, const std::string& title);

// A blank sheet the size of the tablet area the station's frame shows
// (613.33 x 426.67 mm), at 10 pixels a millimetre: one pixel a tablet unit.
SheetMapping blankSheetMapping();
std::unique_ptr<SheetLevels> blankSheetLevels(const SheetMapping& mapping);

}  // namespace mirudan::platform
