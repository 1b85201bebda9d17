/*
 * Turns command bytes, cursor moves and button presses into record lines that gather in output_
 * until takeOutput() collects them. In the point setting press() makes the record itself; in the
 * stream setting tick() makes it when nextStreamMs_ is reached, and timeoutMs() tells the owner
 * how long it may sleep until then. Both paths need the cursor in proximity and use the position
 * last given to moveTo().
 */
#include "devices/port/tablet_engine.h"

#include <algorithm>
#include <cstdio>

namespace mirudan::platform {

void TabletEngine::takeCommandBytes(std::string_view bytes, std::int64_t nowMs) {
  for (char c : bytes) {
    if (c == '\r') {
      command(pending_, nowMs);
      pending_.clear();
    } else if (c != '\n' && pending_.size() < 256) {
      // Characters past 256 are dropped until the next CR, so input without one cannot grow the
      // buffer.
      pending_.push_back(c);
    }
  }
}

void TabletEngine::command(const std::string& text, std::int64_t nowMs) {
  if (text == "PO") {
    setting_ = Setting::Point;
  } else if (text == "SW") {
    // A repeated "SW" leaves the schedule alone; otherwise frequent repeats would keep putting the
    // next record off.
    if (setting_ != Setting::Stream) nextStreamMs_ = nowMs + kStreamPeriodMs;
    setting_ = Setting::Stream;
  }
  // "SC6350,4620", "OC0", "ST" and anything else: taken, nothing to do.
}

void TabletEngine::moveTo(double x, double y) {
  x_ = x;
  y_ = y;
}

void TabletEngine::press(int source, int code) {
  auto same = [source](const Held& h) { return h.source == source; };
  if (std::find_if(held_.begin(), held_.end(), same) != held_.end()) return;  // a repeat
  held_.push_back(Held{source, code});
  // The button stays in held_ though nothing is reported: if still down when the cursor comes
  // back, stream records carry its code.
  if (!proximity_) return;
  if (setting_ == Setting::Point) {
    record(code);
  } else {
    // A press in the stream setting is reported by the next stream record
    // even when the button is let go before it: a quick tap of button 3
    // still changes the mode.
    tapped_ = code;
  }
}

void TabletEngine::release(int source) {
  held_.erase(std::remove_if(held_.begin(), held_.end(), [source](const Held& h) { return h.source == source; }),
              held_.end());
}

void TabletEngine::setProximity(bool in, std::int64_t nowMs) {
  if (in == proximity_) return;
  proximity_ = in;
  if (!in) {
    held_.clear();
    tapped_ = 0;
  } else {
    nextStreamMs_ = nowMs + kStreamPeriodMs;
  }
}

// Letting go of the latest button brings back the one before: with codes 1 then 3 held, 3 is
// reported, and 1 after its release.
int TabletEngine::heldCode() const { return held_.empty() ? 0 : held_.back().code; }

void TabletEngine::tick(std::int64_t nowMs) {
  if (setting_ != Setting::Stream || !proximity_ || nowMs < nextStreamMs_) return;
  const int held = heldCode();
  record(held != 0 ? held : tapped_);
  tapped_ = 0;
  nextStreamMs_ += kStreamPeriodMs;
  // With a record due at 100, a tick at 105 sets the next to 120, keeping the rhythm; a tick at
  // 130 finds 120 already past and sets 150.
  if (nextStreamMs_ <= nowMs) nextStreamMs_ = nowMs + kStreamPeriodMs;  // fell behind: no burst
}

int TabletEngine::timeoutMs(std::int64_t nowMs) const {
  if (setting_ != Setting::Stream || !proximity_) return -1;
  std::int64_t left = nextStreamMs_ - nowMs;
  return left <= 0 ? 0 : static_cast<int>(left);
}

void TabletEngine::record(int code) {
  if (resolution_ == Resolution::Thousandths) {
    output_ += tag_ + ',' + decimalText(x_) + ',' + decimalText(y_) + ',' + std::to_string(code) + "\r\n";
    return;
  }
  char line[80];
  int n = std::snprintf(line, sizeof line, "%s,%d,%d,%d\r\n", tag_.c_str(), static_cast<int>(x_),
                        static_cast<int>(y_), code);
  // snprintf returns the length it wanted, which can exceed the buffer; the clamp to 79 keeps the
  // append inside it.
  if (n > 0) output_.append(line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
}

// Rounds to three decimals, then trims: 1234.5 goes from "1234.500" to "1234.5", and -0.0001 from
// "-0.000" through "-0" to "0".
std::string TabletEngine::decimalText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string s = text;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string TabletEngine::takeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

}  // namespace mirudan::platform
