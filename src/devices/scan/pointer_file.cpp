/*
 * Turns pointer file text into a list of events, and live pointer positions back into such text.
 * Parsing stops at the first bad line and returns no events at all, so a caller gets the whole
 * file or a reason. The recorder rounds positions, drops repeats and keeps times from falling
 * before it formats a line, so what it writes meets the order the parser demands.
 */
#include "devices/scan/pointer_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "devices/port/tablet_engine.h"
#include "platform/system/descriptor.h"
#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The fields of a line, split at blanks and tabs.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // The guard matters for trailing blanks, which would otherwise add an empty field; the parser
    // reads the first character of field 0 without a check of its own.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// -?DIGITS[.DIGITS], as a double.
std::optional<double> decimal(std::string_view text) {
  std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (digits == 0) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t fraction = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++fraction;
    if (fraction == 0) return std::nullopt;
  }
  // Anything left over rejects the field, so "1e3" and "5mm" fail here, although from_chars alone
  // would accept the exponent.
  if (i != text.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Each letter sets one bit, so "Z2" gives 1 | 4 = 5. An unknown or repeated letter, or empty text,
// gives none.
std::optional<unsigned> buttonsOf(std::string_view text) {
  if (text == "-") return 0u;
  unsigned bits = 0;
  for (char c : text) {
    unsigned bit = c == 'Z' ? kButtonZ : c == '1' ? kButton1 : c == '2' ? kButton2 : c == '3' ? kButton3 : 0u;
    if (bit == 0 || (bits & bit)) return std::nullopt;
    bits |= bit;
  }
  if (bits == 0) return std::nullopt;
  return bits;
}

}  // namespace

std::optional<std::vector<PointerEvent>> parsePointerText(std::string_view text, std::string& why) {
  std::vector<PointerEvent> events;
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Without a final newline this lands one past the end of the text, which still ends the loop.
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& what) {
      why = "line " + std::to_string(lineNumber) + ": " + what;
      return std::nullopt;
    };
    std::vector<std::string_view> f = fieldsOf(line);
    if (f.empty() || f[0][0] == '#') continue;
    if (f.size() != 4) return fail("an event is MS U V BUTTONS (four fields)");
    PointerEvent e;
    // Fifteen digits at most fit in 64 bits, so the conversion below needs no error check; a minus
    // sign is refused as a non-digit.
    if (!std::all_of(f[0].begin(), f[0].end(), isDigit) || f[0].size() > 15) {
      return fail("MS is a whole number of milliseconds, not \"" + std::string(f[0]) + "\"");
    }
    std::from_chars(f[0].data(), f[0].data() + f[0].size(), e.ms);
    if (!events.empty() && e.ms < events.back().ms) {
      return fail("MS " + std::string(f[0]) + " comes before the line above (" +
                  std::to_string(events.back().ms) + ")");
    }
    std::optional<double> u = decimal(f[1]);
    std::optional<double> v = decimal(f[2]);
    if (!u) return fail("U is a decimal number, not \"" + std::string(f[1]) + "\"");
    if (!v) return fail("V is a decimal number, not \"" + std::string(f[2]) + "\"");
    std::optional<unsigned> buttons = buttonsOf(f[3]);
    if (!buttons) return fail("BUTTONS are among Z123 or -, not \"" + std::string(f[3]) + "\"");
    e.u = *u;
    e.v = *v;
    e.buttons = *buttons;
    events.push_back(e);
  }
  return events;
}

std::string pointerLine(const PointerEvent& event) {
  std::string buttons;
  // Letters come out in this fixed order, so buttons read as "31" are written as "13".
  if (event.buttons & kButtonZ) buttons += 'Z';
  if (event.buttons & kButton1) buttons += '1';
  if (event.buttons & kButton2) buttons += '2';
  if (event.buttons & kButton3) buttons += '3';
  if (buttons.empty()) buttons = "-";
  return std::to_string(event.ms) + ' ' + TabletEngine::decimalText(event.u) + ' ' + TabletEngine::decimalText(event.v) + ' ' + buttons + '\n';
}

// For example 12.34567 becomes 12345.67, then 12346, then 12.346.
double pointerResolution(double position) { return std::nearbyint(position * 1000.0) / 1000.0; }

PointerRecorder::PointerRecorder(const std::string& path, std::int64_t startMs) : path_(path), startMs_(startMs) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) throw fileFailure(path, errno);
}

PointerRecorder::~PointerRecorder() {
  if (fd_ >= 0) {
    ::fsync(fd_);
    ::close(fd_);
  }
}

void PointerRecorder::record(std::int64_t nowMs, double u, double v, unsigned buttons) {
  // The time is held at or above the last one recorded: with startMs_ 1000, nowMs 990 would give
  // -10 and is recorded as 0. Rounding comes before the comparison below, so a move that rounds to
  // the same position adds no line.
  PointerEvent e{std::max(lastMs_, nowMs - startMs_), pointerResolution(u), pointerResolution(v), buttons};
  if (last_ && last_->u == e.u && last_->v == e.v && last_->buttons == e.buttons) return;
  last_ = e;
  lastMs_ = e.ms;
  const std::string line = pointerLine(e);
  if (const int error = writeAll(fd_, line); error != 0) throw fileFailure(path_, error);
}

}  // namespace mirudan::platform
