// libFuzzer target for the calibration file parser. Checks: a text that is
// refused says why; one that parses has the points its model needs, finite
// numbers and a transform that maps; and written out again it reads back to
// the same calibration, whose text is the same once more, with its unpressed
// points at the same places of the order.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "digitizer/calibration_file.h"

using mirudan::digitizer::Calibration;
using mirudan::digitizer::ControlPoint;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const mirudan::platform::Result<Calibration> c = mirudan::digitizer::parseCalibration(text);
  if (!c) {
    check(!c.failure().detail.empty());
    return 0;
  }
  check(c->points.size() >= mirudan::digitizer::minimumPoints(c->model));
  for (const ControlPoint& p : c->points) {
    check(std::isfinite(p.tabletX) && std::isfinite(p.tabletY) && std::isfinite(p.sheetX) && std::isfinite(p.sheetY));
  }
  for (double h : c->transform.h) check(std::isfinite(h));
  check(c->residual.size() == c->leaveOneOut.size());
  for (const mirudan::digitizer::UnpressedPoint& u : c->unpressed) {
    check(std::isfinite(u.sheetX) && std::isfinite(u.sheetY) && std::isfinite(u.ground.x) &&
          std::isfinite(u.ground.y));
  }
  check(c->order().size() == c->points.size() + c->unpressed.size());
  check(std::isfinite(c->rms) && std::isfinite(c->worst));

  const std::string written = mirudan::digitizer::formatCalibration(*c);
  const mirudan::platform::Result<Calibration> back = mirudan::digitizer::parseCalibration(written);
  check(back.has_value());
  check(back->model == c->model);
  check(back->date == c->date);
  check(back->points.size() == c->points.size());
  check(back->residual.size() == c->residual.size());
  check(back->unpressed.size() == c->unpressed.size());
  for (std::size_t i = 0; i < c->unpressed.size(); ++i) check(back->unpressed[i].at == c->unpressed[i].at);
  // The coefficients are written with every digit.
  for (std::size_t i = 0; i < c->transform.h.size(); ++i) check(sameBits(back->transform.h[i], c->transform.h[i]));
  check(mirudan::digitizer::formatCalibration(*back) == written);
  return 0;
}
