#include "platform/screen/status_line.h"

#include <cstdio>
#include <vector>

#include "texts.h"
#include "sjis.h"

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

void StatusLine::setCounts(EntityCounts counts) {
  if (haveCounts_ && counts_ == counts) return;
  haveCounts_ = true;
  counts_ = counts;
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

void StatusLine::setSnap(std::string_view sjis) {
  snap_ = sjis;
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
  struct Part {
    std::string text;
    int keep;  // the higher, the longer it is kept when the row is too long
  };
  std::vector<Part> parts;
  char buffer[96];
  if (haveRun_) {
    parts.push_back({baseName_, 6});
    std::snprintf(buffer, sizeof buffer, "1/%g", static_cast<double>(scale_));
    parts.push_back({buffer, 2});
    std::snprintf(buffer, sizeof buffer, "%gmm", static_cast<double>(interval_));
    parts.push_back({buffer, 1});
  }
  if (mode_ >= 1 && mode_ <= 3) parts.push_back({texts().status_mode[mode_], 4});
  // The counts belong to a drawing being written: none in the dialogue or in
  // a calibration run.
  if (haveCounts_) {
    std::snprintf(buffer, sizeof buffer, "LINE %llu POINT %llu", static_cast<unsigned long long>(counts_.lines),
                  static_cast<unsigned long long>(counts_.points));
    parts.push_back({buffer, 5});
  }
  if (x_ && y_) {
    std::snprintf(buffer, sizeof buffer, "X=%.0f Y=%.0f", static_cast<double>(*x_), static_cast<double>(*y_));
    parts.push_back({buffer, 2});
  }
  if (!snap_.empty()) parts.push_back({snap_, 3});
  if (!source_.empty()) parts.push_back({source_, 0});
  if (!calibration_.empty()) parts.push_back({calibration_, 0});
  if (!event_.empty()) parts.push_back({event_, 7});

  const auto join = [&parts] {
    std::string row;
    for (const Part& p : parts) {
      if (p.keep < 0) continue;
      if (!row.empty()) row += ' ';
      row += p.text;
    }
    return row;
  };
  std::string row = join();
  // Drops the least needed part (the latest of equals) until the row fits.
  while (row.size() > kColumns) {
    Part* least = nullptr;
    for (Part& p : parts) {
      if (p.keep >= 0 && p.keep < 5 && (!least || p.keep <= least->keep)) least = &p;
    }
    if (!least) break;
    least->keep = -1;
    row = join();
  }
  // Still too long: the file name gives up its beginning ("..", then the
  // rest from a character boundary), so that counts and event stay whole.
  if (row.size() > kColumns && haveRun_) {
    const std::size_t excess = row.size() - kColumns + 2;
    std::string& name = parts.front().text;
    std::size_t at = 0;
    while (at < name.size() && at < excess) at += sjis::isLead(static_cast<std::uint8_t>(name[at])) ? 2 : 1;
    if (at < name.size()) {
      name = ".." + name.substr(at);
    } else {
      parts.front().keep = -1;
    }
    row = join();
  }
  // Cut at a character boundary: a double-byte character is never halved.
  std::size_t end = 0;
  while (end < row.size()) {
    const std::size_t n = sjis::isLead(static_cast<std::uint8_t>(row[end])) ? 2 : 1;
    if (end + n > kColumns || end + n > row.size()) break;
    end += n;
  }
  row.resize(end);
  return row;
}

}  // namespace mirudan::platform
