#include "platform/screen/status_line.h"

#include <cstdio>

namespace mirudan::platform {

void StatusLine::setRun(std::string_view sjisBaseName, float scale, float interval) {
  baseName_ = sjisBaseName;
  scale_ = scale;
  interval_ = interval;
  haveRun_ = true;
  changed();
}

void StatusLine::setMode(int inputMode) {
  if (mode_ == inputMode) return;
  mode_ = inputMode;
  changed();
}

void StatusLine::setCounts(std::uint64_t lines, std::uint64_t points) {
  if (lines_ == lines && points_ == points) return;
  lines_ = lines;
  points_ = points;
  changed();
}

void StatusLine::setPointer(std::optional<float> x, std::optional<float> y) {
  if (x_ == x && y_ == y) return;
  x_ = x;
  y_ = y;
  changed();
}

void StatusLine::setSource(std::string_view sjis) {
  source_ = sjis;
  changed();
}

void StatusLine::setCalibration(std::string_view sjis) {
  calibration_ = sjis;
  changed();
}

void StatusLine::setEvent(std::string_view sjis) {
  event_ = sjis;
  changed();
}

void StatusLine::clearEvent() {
  if (event_.empty()) return;
  event_.clear();
  changed();
}

std::string StatusLine::text() const {
  std::string row;
  char buffer[96];
  if (haveRun_) {
    std::snprintf(buffer, sizeof buffer, " 1/%g %gmm", static_cast<double>(scale_),
                  static_cast<double>(interval_));
    row += baseName_;
    row += buffer;
  }
  if (mode_ > 0) {
    std::snprintf(buffer, sizeof buffer, " M%d", mode_);
    row += buffer;
  }
  std::snprintf(buffer, sizeof buffer, " LINE %llu POINT %llu", static_cast<unsigned long long>(lines_),
                static_cast<unsigned long long>(points_));
  row += buffer;
  if (x_ && y_) {
    std::snprintf(buffer, sizeof buffer, " (%g,%g)", static_cast<double>(*x_), static_cast<double>(*y_));
    row += buffer;
  }
  for (const std::string* part : {&source_, &calibration_, &event_}) {
    if (part->empty()) continue;
    row += ' ';
    row += *part;
  }
  if (row.size() > 80) row.resize(80);  // a first version: the composition is to be refined
  return row;
}

}  // namespace mirudan::platform
