// Pointer files (MIRUDAN_POINTER, MIRUDAN_POINTER_RECORD): the pointer over a
// scan, one event a line:
//
//   MS U V BUTTONS
//
// MS: milliseconds from the start, a whole number, never decreasing. U, V:
// the scan position (pixels from the scan's top-left corner, fractions
// allowed: -?DIGITS[.DIGITS]). BUTTONS: the cursor buttons held, each of Z,
// 1, 2, 3 at most once in any order, or "-" for none. Fields are separated
// by blanks or tabs; a line may end with CR LF. Empty lines and lines that
// begin with '#' are passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirudan::platform {

// The cursor buttons as bits.
enum PointerButton : unsigned { kButtonZ = 1, kButton1 = 2, kButton2 = 4, kButton3 = 8 };
inline constexpr unsigned kPointerButtons = 4;

struct PointerEvent {
  std::int64_t ms = 0;
  double u = 0;
  double v = 0;
  unsigned buttons = 0;  // PointerButton bits
  bool operator==(const PointerEvent&) const = default;
};

// The events of a pointer file's text. Returns none with `why` set to
// "line N: what is wrong" for the first malformed line.
std::optional<std::vector<PointerEvent>> parsePointerText(std::string_view text, std::string& why);

// One event as a line of a pointer file (ending with LF); positions with at
// most three decimals, trailing zeros dropped.
std::string pointerLine(const PointerEvent& event);

// A position rounded to the thousandth of a pixel a pointer file holds, so
// that a recorded pointer replays as it was.
double pointerResolution(double position);

// MIRUDAN_POINTER_RECORD=PATH: the live pointer written as a pointer file,
// one line for each change, each line one write, so that a crash loses
// nothing written before it.
class PointerRecorder {
 public:
  // Creates or replaces PATH (mode 0666 less the umask); `startMs` is the
  // monotonic time that is millisecond 0. Throws PlatformFailure with the
  // file message when it cannot be created.
  PointerRecorder(const std::string& path, std::int64_t startMs);
  ~PointerRecorder();
  PointerRecorder(const PointerRecorder&) = delete;
  PointerRecorder& operator=(const PointerRecorder&) = delete;

  // The pointer at monotonic time `nowMs`: written when position or buttons
  // changed since the last line. Throws PlatformFailure when the write fails.
  void record(std::int64_t nowMs, double u, double v, unsigned buttons);

 private:
  std::string path_;
  int fd_ = -1;
  std::int64_t startMs_;
  std::int64_t lastMs_ = 0;
  std::optional<PointerEvent> last_;
};

}  // namespace mirudan::platform
