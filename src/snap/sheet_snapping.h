// Ink snapping on a scanned sheet as the scan tablet, the pointer file and
// the sheet window use it: switched, shown and fed positions. The ink's
// filters behind it are the maps module's (SheetSnap), so the program sees
// only this interface.
#pragma once

#include <functional>
#include <optional>

#include "snap/grey_patch.h"

namespace mirudan::snap {

class SheetSnapping {
 public:
  virtual ~SheetSnapping() = default;

  virtual bool on() const = 0;
  // Switches snapping on or off; a curve being followed is let go.
  virtual void setOn(bool on) = 0;
  // Called with the new state whenever setOn changes it.
  virtual void onSwitched(std::function<void(bool)> tell) = 0;
  // Screen pixels per scan pixel of the view (1 with a pointer file).
  virtual void setZoom(double screenPerScanPx) = 0;
  // The radius in scan pixels at the current zoom.
  virtual double radius() const = 0;

  // Where a press at `raw` lands: raw itself when snapping is off or no ink
  // lies within the radius.
  virtual ScanPoint press(ScanPoint raw) = 0;
  // Where a press at `raw` would land, or none when it would stay put: the
  // marker the window shows before the press.
  virtual std::optional<ScanPoint> preview(ScanPoint raw) = 0;
  // A streamed position of a traced curve, drawn onto the stroke followed,
  // or raw where none is followed.
  virtual ScanPoint stream(ScanPoint raw) = 0;
  // The curve ends (the buttons are up): the next stream starts afresh.
  virtual void endStroke() = 0;
};

}  // namespace mirudan::snap
