// The sheet window's view: how scan positions (pixels with fractions, (0, 0)
// at the scan's top-left corner) lie on the window's drawable pixels, with
// zoom and pan as image viewers have them. No SDL: the window feeds it sizes
// and the pointer, and draws through it.
//
// The scale is drawable pixels per scan pixel, from the whole sheet fitted
// in the window up to 16. Zooming keeps the scan position under the given
// window point where it is (the pointer for the wheel). Along an axis where
// the sheet is narrower than the window it is centred; along one where it is
// wider, the view may go at most a quarter of the window past its edges, so
// that its edges can be traced away from the window's.
#pragma once

namespace mirudan::platform {

class SheetView {
 public:
  static constexpr double kMaxScale = 16;

  // The sheet's size in scan pixels (> 0) and the window's in drawable
  // pixels (> 0). The first sizes fit the sheet; a later window size keeps
  // the middle of the view in the middle (and a fitted view fitted).
  void setSheet(double widthPx, double heightPx);
  void setWindow(double width, double height);

  // The whole sheet, centred.
  void fit();
  // Multiplies the scale by `factor` (within the limits), keeping the scan
  // position under window point (wx, wy) there.
  void zoomAt(double factor, double wx, double wy);
  // Moves the sheet by (dx, dy) drawable pixels (a drag to the right moves
  // the sheet to the right).
  void panBy(double dx, double dy);

  double scale() const { return scale_; }
  double fitScale() const;
  bool fitted() const { return fitted_; }
  double windowWidth() const { return windowW_; }
  double windowHeight() const { return windowH_; }
  double sheetWidth() const { return sheetW_; }
  double sheetHeight() const { return sheetH_; }

  // Window point <-> scan position.
  double windowX(double u) const { return (u - u0_) * scale_; }
  double windowY(double v) const { return (v - v0_) * scale_; }
  double scanU(double wx) const { return u0_ + wx / scale_; }
  double scanV(double wy) const { return v0_ + wy / scale_; }

 private:
  void clamp();

  double sheetW_ = 1, sheetH_ = 1;
  double windowW_ = 1, windowH_ = 1;
  double scale_ = 1;
  double u0_ = 0, v0_ = 0;  // the scan position at the window's top-left corner
  bool fitted_ = true;
  bool sized_ = false;
};

}  // namespace mirudan::platform
