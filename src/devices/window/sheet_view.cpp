/*
 * Holds the scale and the scan position at the window's top-left corner, from which the
 * conversions between window and scan are computed. Resizing, zooming and panning rewrite them and
 * end in either fit or clamp, which keep the sheet in reach.
 */
#include "devices/window/sheet_view.h"

#include <algorithm>

namespace mirudan::platform {

double SheetView::fitScale() const { return std::min(windowW_ / sheetW_, windowH_ / sheetH_); }

void SheetView::setSheet(double widthPx, double heightPx) {
  sheetW_ = std::max(widthPx, 1.0);
  sheetH_ = std::max(heightPx, 1.0);
  fit();
}

void SheetView::setWindow(double width, double height) {
  // Read before the window size changes, as the old middle depends on the old size.
  const double midU = scanU(windowW_ / 2), midV = scanV(windowH_ / 2);
  windowW_ = std::max(width, 1.0);
  windowH_ = std::max(height, 1.0);
  if (fitted_ || !sized_) {
    sized_ = true;
    fit();
    return;
  }
  u0_ = midU - windowW_ / 2 / scale_;
  v0_ = midV - windowH_ / 2 / scale_;
  clamp();
}

void SheetView::fit() {
  scale_ = std::min(fitScale(), kMaxScale);
  fitted_ = true;
  u0_ = sheetW_ / 2 - windowW_ / 2 / scale_;
  v0_ = sheetH_ / 2 - windowH_ / 2 / scale_;
}

void SheetView::zoomAt(double factor, double wx, double wy) {
  // A small sheet could fit at a scale of 32; the cap keeps this limit from passing the upper one.
  const double lowest = std::min(fitScale(), kMaxScale);
  const double wanted = std::clamp(scale_ * factor, lowest, kMaxScale);
  // At the lower limit the sheet is centred and the point under the pointer is not held.
  if (wanted <= lowest) {
    fit();
    return;
  }
  // Taken at the old scale. With u0_ = 0, zooming from 1 to 2 at wx = 100 gives u = 100 and a new
  // origin of 50.
  const double u = scanU(wx), v = scanV(wy);
  scale_ = wanted;
  fitted_ = false;
  u0_ = u - wx / scale_;
  v0_ = v - wy / scale_;
  clamp();
}

void SheetView::panBy(double dx, double dy) {
  u0_ -= dx / scale_;
  v0_ -= dy / scale_;
  clamp();
}

void SheetView::clamp() {
  const auto axis = [](double& origin, double sheet, double window, double scale) {
    const double span = window / scale;  // scan pixels across the window
    if (span >= sheet) {
      origin = sheet / 2 - span / 2;
      return;
    }
    // A window of 800 at scale 2 spans 400 scan pixels, so the slack is 100 and a sheet of 1000
    // allows origins from -100 to 700.
    const double slack = span / 4;
    origin = std::clamp(origin, -slack, sheet - span + slack);
  };
  axis(u0_, sheetW_, windowW_, scale_);
  axis(v0_, sheetH_, windowH_, scale_);
}

}  // namespace mirudan::platform
