#include "platform/sheet/sheet_overlay.h"

#include <cmath>
#include <utility>

namespace mirudan::platform {

namespace {

bool apply(const std::array<double, 9>& h, double x, double y, double& ox, double& oy) {
  const double w = h[6] * x + h[7] * y + h[8];
  if (w == 0 || !std::isfinite(w)) return false;
  ox = (h[0] * x + h[1] * y + h[2]) / w;
  oy = (h[3] * x + h[4] * y + h[5]) / w;
  return std::isfinite(ox) && std::isfinite(oy);
}

}  // namespace

void SheetOverlay::line(const Line& line) {
  lines_.push_back(line);
  ++version_;
}

void SheetOverlay::eraseLast(std::size_t count) {
  if (count == 0) return;
  lines_.resize(count >= lines_.size() ? 0 : lines_.size() - count);
  ++version_;
}

void SheetOverlay::setMarks(std::vector<Mark> marks) {
  marks_ = std::move(marks);
  ++version_;
}

bool SheetOverlay::setCalibration(const std::array<double, 9>& h) {
  // The inverse of the 3 x 3 matrix by its cofactors (a projective
  // transform is defined up to a factor, so the determinant's factor can
  // stay; it is still divided out to keep the numbers near one).
  std::array<double, 9> c{
      h[4] * h[8] - h[5] * h[7], h[2] * h[7] - h[1] * h[8], h[1] * h[5] - h[2] * h[4],
      h[5] * h[6] - h[3] * h[8], h[0] * h[8] - h[2] * h[6], h[2] * h[3] - h[0] * h[5],
      h[3] * h[7] - h[4] * h[6], h[1] * h[6] - h[0] * h[7], h[0] * h[4] - h[1] * h[3],
  };
  const double det = h[0] * c[0] + h[1] * c[3] + h[2] * c[6];
  if (det == 0 || !std::isfinite(det)) return false;
  for (double& v : c) v /= det;
  forward_ = h;
  inverse_ = c;
  calibrated_ = true;
  ++version_;
  return true;
}

bool SheetOverlay::toDrawing(double tx, double ty, double& dx, double& dy) const {
  if (!calibrated_) {
    dx = tx;
    dy = ty;
    return true;
  }
  return apply(forward_, tx, ty, dx, dy);
}

bool SheetOverlay::toTablet(double dx, double dy, double& tx, double& ty) const {
  if (!calibrated_) {
    tx = dx;
    ty = dy;
    return true;
  }
  return apply(inverse_, dx, dy, tx, ty);
}

}  // namespace mirudan::platform
