/*
 * Cuts a grey patch from the scan around each position: a press depends on that patch alone, while
 * streamed positions share follower_, which keeps state between calls until reset.
 */
#include "snap/sheet_snap.h"

#include <cmath>

namespace mirudan::snap {

SheetSnap::SheetSnap(platform::SheetImage& image, bool on, double radiusScreenPx)
    : image_(image), on_(on), radius_(radiusScreenPx) {}

void SheetSnap::setOn(bool on) {
  const bool changed = on != on_;
  on_ = on;
  follower_.reset();
  if (changed && switched_) switched_(on_);
}

// radius() divides by the zoom, so zero, negative or non-finite values are ignored; 10 screen
// pixels at zoom 2 make 5 scan pixels.
void SheetSnap::setZoom(double screenPerScanPx) {
  if (screenPerScanPx > 0 && std::isfinite(screenPerScanPx)) zoom_ = screenPerScanPx;
}

GreyPatch SheetSnap::patchAround(ScanPoint raw) {
  const PatchWindow w = patchWindow(raw, radius(), image_.width(), image_.height());
  GreyPatch patch{w.col0, w.row0, w.width, w.height, {}};
  // Callers test for this empty grey; a negative size would become huge in the casts below.
  if (w.width <= 0 || w.height <= 0) return patch;
  patch.grey.resize(static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height));
  image_.readGrey({w.col0, w.row0, w.width, w.height}, patch.grey);
  return patch;
}

std::optional<ScanPoint> SheetSnap::preview(ScanPoint raw) {
  if (!on_) return std::nullopt;
  const GreyPatch patch = patchAround(raw);
  if (patch.grey.empty()) return std::nullopt;
  const auto snapped = snapPress(patch, raw, radius());
  if (!snapped) return std::nullopt;
  return snapped->at;
}

// Built on preview, so that marker and press agree.
ScanPoint SheetSnap::press(ScanPoint raw) { return preview(raw).value_or(raw); }

ScanPoint SheetSnap::stream(ScanPoint raw) {
  if (!on_) return raw;
  const GreyPatch patch = patchAround(raw);
  if (patch.grey.empty()) {
    // Without pixels the stroke is dropped, so later positions start afresh.
    follower_.reset();
    return raw;
  }
  return follower_.step(patch, raw, radius()).value_or(raw);
}

}  // namespace mirudan::snap
