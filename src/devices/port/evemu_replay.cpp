/*
 * Turns the text of a pen recording into axis ranges and events, then plays the events through
 * PenTranslator into the tablet engine, with the recorded times as the clock. step() does one
 * thing at a time, either a stream record that has fallen due or the next event, and collects the
 * engine's output in out_. receive() and takeRecords() both drain out_, so what one takes the
 * other no longer sees. parseEvemu() checks only the form of the lines; loadEvemuFile() adds the
 * checks on the position axes that the translation to tablet units depends on.
 */
#include "devices/port/evemu_replay.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/system/descriptor.h"
#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

[[noreturn]] void unreadable(const std::string& detail) {
  throw PlatformFailure(FailureKind::DeviceUnavailable, detail);
}

// "SECONDS.MICROSECONDS" as evemu writes an event's time.
bool readTime(const std::string& text, std::int64_t& us) {
  std::size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size() || text.size() - dot - 1 > 6) return false;
  std::int64_t seconds = 0, fraction = 0;
  const char* end = text.data() + text.size();
  auto a = std::from_chars(text.data(), text.data() + dot, seconds);
  auto b = std::from_chars(text.data() + dot + 1, end, fraction);
  if (a.ec != std::errc() || a.ptr != text.data() + dot || b.ec != std::errc() || b.ptr != end) return false;
  // The upper bound keeps seconds * 1000000 far inside 64 bits.
  if (seconds < 0 || seconds > 1000000000) return false;
  // Pads a short fraction to microseconds: in "12.5" the 5 is multiplied by ten five times to
  // 500000, so `us` becomes 12500000.
  for (std::size_t digits = text.size() - dot - 1; digits < 6; ++digits) fraction *= 10;
  us = seconds * 1000000 + fraction;
  return true;
}

}  // namespace

EvemuRecording parseEvemu(std::string_view text, const std::string& name) {
  EvemuRecording rec;
  std::map<unsigned, std::size_t> bytesSeen;  // B: bytes read so far per event type
  std::istringstream in{std::string(text)};
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    // Cuts at the first '#' in N: lines too, so a device name holding one is shortened. A line
    // that is only a comment ends up empty and is skipped, but still counts in lineNo.
    if (std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    // Does not return, so the code after a bad() call can rely on the check having held.
    auto bad = [&] {
      unreadable(name + ": line " + std::to_string(lineNo) + " is not evemu-record text: " + escapeUnprintable(line));
    };
    if (line.size() < 2 || line[1] != ':') bad();
    std::istringstream f(line.substr(2));
    switch (line[0]) {
      case 'N':
        rec.name = line.size() > 3 ? line.substr(3) : "";
        break;
      case 'I':
      case 'P':
      case 'L':
      case 'S':
        break;  // bus and ids, properties, LEDs, switches: not asked
      case 'B': {
        unsigned type = 0, byte = 0;
        if (!(f >> std::hex >> type) || type > EV_MAX) bad();
        // The bitmap of one type is spread over several B: lines, so the offset has to carry on
        // from line to line. With 2 bytes already seen for a type, a next byte of 03 sets codes 16
        // and 17.
        std::size_t& at = bytesSeen[type];
        while (f >> std::hex >> byte) {
          // Limits the bitmap to 96 bytes for each type: byte 95 starts at bit 760, while byte 96
          // would start at 768, past KEY_MAX (767).
          if (byte > 0xff || at * 8 > KEY_MAX) bad();
          for (unsigned bit = 0; bit < 8; ++bit)
            if (byte & (1u << bit)) rec.codes.insert({type, static_cast<unsigned>(at * 8 + bit)});
          ++at;
        }
        break;
      }
      case 'A': {
        unsigned code = 0;
        int minimum = 0, maximum = 0, fuzz = 0, flat = 0, resolution = 0;
        if (!(f >> std::hex >> code >> std::dec >> minimum >> maximum >> fuzz >> flat) || code > ABS_MAX) bad();
        // May fail without harm: resolution then stays 0, which loadEvemuFile() refuses for ABS_X
        // and ABS_Y.
        f >> resolution;  // from format 1.2 on
        rec.axes[code] = AbsAxis{minimum, maximum, resolution};
        break;
      }
      case 'E': {
        std::string time;
        unsigned type = 0, code = 0;
        long value = 0;
        std::int64_t us = 0;
        // Type and code are hexadecimal, the value decimal. The limits on type and code make the
        // casts to 16 bits below lossless.
        if (!(f >> time >> std::hex >> type >> code >> std::dec >> value) || !readTime(time, us) || type > EV_MAX ||
            code > KEY_MAX) {
          bad();
        }
        InputEvent ev;
        ev.timeUs = us;
        ev.type = static_cast<std::uint16_t>(type);
        ev.code = static_cast<std::uint16_t>(code);
        ev.value = static_cast<std::int32_t>(value);
        rec.events.push_back(ev);
        break;
      }
      default:
        bad();
    }
  }
  return rec;
}

EvemuRecording loadEvemuFile(const std::string& path) {
  // A FIFO with no writer cannot hold the start: it is refused at once.
  const Result<std::string> text = readWholeFile(path);
  if (!text) {
    const int error = text.failure().error;
    unreadable(escapeUnprintable(path) + (error == EISDIR || error == EINVAL
                                      ? ": not a regular file (an evemu-record recording is a file)"
                                      : ": " + std::string(std::strerror(error))));
  }
  EvemuRecording rec = parseEvemu(*text, escapeUnprintable(path));
  // Codes come from the B: lines and ranges from the A: lines, so a recording can have one without
  // the other; both are checked.
  if (!rec.codes.count({EV_ABS, ABS_X}) || !rec.codes.count({EV_ABS, ABS_Y})) {
    unreadable(escapeUnprintable(path) + ": the recording's device reports no absolute position (ABS_X and ABS_Y); "
               "record the pen's own event device");
  }
  for (unsigned code : {unsigned{ABS_X}, unsigned{ABS_Y}}) {
    auto it = rec.axes.find(code);
    if (it == rec.axes.end() || it->second.resolution <= 0 || it->second.maximum <= it->second.minimum) {
      unreadable(escapeUnprintable(path) + ": the recording's device reports no resolution in units per millimetre for " +
                 (code == ABS_X ? "ABS_X" : "ABS_Y"));
    }
  }
  return rec;
}

AbsAxis EvemuDescription::absAxis(unsigned code) const {
  auto it = rec_.axes.find(code);
  return it == rec_.axes.end() ? AbsAxis{} : it->second;
}

namespace {

PenTranslator::Geometry geometryOfRecording(const EvemuRecording& rec) {
  // The description only refers to `rec`, so it must not outlive it; here it lives just for this
  // call.
  EvemuDescription d(rec);
  return geometryOf(d);
}

}  // namespace

// The geometry is read from rec_, not from the moved-from parameter. This works because rec_ is
// declared before translator_ and so is initialised first.
EvemuReplayPort::EvemuReplayPort(EvemuRecording recording, PenButtons buttons)
    : rec_(std::move(recording)), translator_(geometryOfRecording(rec_), std::move(buttons)) {
  if (!rec_.events.empty()) startUs_ = rec_.events.front().timeUs;
  translator_.start({}, 0, 0, 0, engine_);
}

std::string EvemuReplayPort::description() const {
  char area[64];
  std::snprintf(area, sizeof area, " %.0fx%.0fmm", translator_.widthMm(), translator_.heightMm());
  return rec_.name + area;
}

void EvemuReplayPort::send(std::string_view bytes) { engine_.takeCommandBytes(bytes, now_); }

// When a stream record and an event fall on the same moment, the record goes first: with now_ at
// 100, 20 ms due and an event at 120, this call ticks at 120 and leaves the event for the next
// one. Returns false once the events are used up, even if a stream record is still due.
bool EvemuReplayPort::step() {
  if (next_ >= rec_.events.size()) return false;
  const InputEvent& ev = rec_.events[next_];
  const std::int64_t at = (ev.timeUs - startUs_) / 1000;
  const int due = engine_.timeoutMs(now_);
  if (due >= 0 && now_ + due <= at) {
    now_ += due;
    engine_.tick(now_);
  } else {
    // A recorded time that runs backwards must not turn the clock back.
    now_ = std::max(now_, at);
    translator_.event(ev, now_, engine_);
    ++next_;
    pointer_.report(engine_);
  }
  out_ += engine_.takeOutput();
  return true;
}

void EvemuReplayPort::replayUntil(std::int64_t ms) {
  while (next_ < rec_.events.size()) {
    const std::int64_t at = (rec_.events[next_].timeUs - startUs_) / 1000;
    const int due = engine_.timeoutMs(now_);
    // A negative `due` means no stream record is pending, so the event's time alone decides.
    if (std::min<std::int64_t>(at, due >= 0 ? now_ + due : at) > ms) break;
    step();
  }
  // Stream records due before `ms` with no event left before it.
  for (int due; (due = engine_.timeoutMs(now_)) >= 0 && now_ + due <= ms;) {
    now_ += due;
    engine_.tick(now_);
    out_ += engine_.takeOutput();
  }
  // Moves the clock on even when nothing happened, so that a command sent next is taken at `ms`.
  now_ = std::max(now_, ms);
}

std::vector<std::string> EvemuReplayPort::takeRecords() {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Takes only lines whose CR LF has arrived; an unfinished tail stays in out_ for later.
  for (std::size_t end; (end = out_.find("\r\n", at)) != std::string::npos; at = end + 2)
    out.push_back(out_.substr(at, end - at));
  out_.erase(0, at);
  return out;
}

// Hands out bytes, not whole records: what exceeds `cap` waits for the next call. `cap` must be
// above 0, as a return of 0 means the end. onWake runs before each step, so a command it sends
// reaches the engine before the next event.
std::size_t EvemuReplayPort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  while (out_.empty()) {
    if (onWake) onWake();
    if (!step()) return 0;
  }
  std::size_t n = std::min(cap, out_.size());
  std::memcpy(buffer, out_.data(), n);
  out_.erase(0, n);
  return n;
}

}  // namespace mirudan::platform
