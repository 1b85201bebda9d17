// Ink snapping on a scanned sheet (MIRUDAN_SNAP=ink): where the pointer over
// the scan becomes a tablet record, a press is drawn onto the ink near it and,
// while a traced curve streams, each position onto the stroke followed. The
// radius is in screen pixels of the sheet window, so that it covers as much
// of the screen at every zoom.
#pragma once

#include <functional>
#include <optional>

#include "platform/sheet/sheet_image.h"
#include "snap/grey_patch.h"
#include "snap/ink_snap.h"
#include "snap/sheet_snapping.h"

namespace mirudan::snap {

class SheetSnap final : public SheetSnapping {
 public:
  static constexpr double kDefaultRadius = 10.0;

  SheetSnap(platform::SheetImage& image, bool on, double radiusScreenPx = kDefaultRadius);

  bool on() const override { return on_; }
  // Switches snapping on or off; a curve being followed is let go.
  void setOn(bool on) override;
  // Called with the new state whenever setOn changes it.
  void onSwitched(std::function<void(bool)> tell) override { switched_ = std::move(tell); }
  // Screen pixels per scan pixel of the view (1 with a pointer file).
  void setZoom(double screenPerScanPx) override;
  // The radius in scan pixels at the current zoom.
  double radius() const override { return radius_ / zoom_; }

  // Where a press at `raw` lands: raw itself when snapping is off or no ink
  // lies within the radius.
  ScanPoint press(ScanPoint raw) override;
  // Where a press at `raw` would land, or none when it would stay put: the
  // marker the window shows before the press.
  std::optional<ScanPoint> preview(ScanPoint raw) override;
  // A streamed position of a traced curve, drawn onto the stroke followed,
  // or raw where none is followed.
  ScanPoint stream(ScanPoint raw) override;
  // The curve ends (the buttons are up): the next stream starts afresh.
  void endStroke() override { follower_.reset(); }

 private:
  GreyPatch patchAround(ScanPoint raw);

  platform::SheetImage& image_;
  bool on_;
  double radius_;
  double zoom_ = 1.0;
  StrokeFollower follower_;
  std::function<void(bool)> switched_;
};

}  // namespace mirudan::snap
