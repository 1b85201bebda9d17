// A pen tablet's input events turned into what the tablet's protocol engine
// takes: the position in tablet units (0.1 mm) with the origin at the lower
// left, proximity, and the cursor buttons through a button mapping.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/port/tablet_engine.h"
#include "platform/system/result.h"

namespace mirudan::platform {

// One input event as the kernel reports it (linux/input.h).
struct InputEvent {
  std::int64_t timeUs = 0;
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
};

// An absolute axis: its range and its resolution in units per millimetre.
struct AbsAxis {
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t resolution = 0;
};

// Whether an EV_KEY code is a tool (BTN_TOOL_PEN and the like) whose bit
// says a pen end is in proximity.
bool isProximityTool(std::uint16_t code);

// Which pen buttons stand for the cursor buttons Z, 1, 2, 3, and for
// BACKSPACE (the take-back).
struct PenButtons {
  // The pen's tip touching (BTN_TOUCH while the pen end is in proximity) and
  // the eraser end touching (BTN_TOUCH while BTN_TOOL_RUBBER is); every
  // other source is an EV_KEY code.
  static constexpr int kTip = -1;
  static constexpr int kEraser = -2;

  // The code a take-back source reports: not a cursor button, BACKSPACE.
  static constexpr int kTakeBack = 5;

  // The sources of Z, 1, 2 and 3 (codes 1 to 4) and of the take-back
  // (kTakeBack).
  std::array<std::vector<int>, 5> sources;

  // Z the tip, 1 BTN_STYLUS, 2 BTN_STYLUS2, 3 the eraser end or BTN_0 (the
  // first pad button), the take-back BTN_1 (the second pad button).
  static PenButtons defaults();
  // The button code (1 to 4, or kTakeBack) of a source, 0 when it stands for
  // none.
  int codeOf(int source) const;
};

// Reads a button mapping "Z=tip,1=BTN_STYLUS,2=BTN_STYLUS2,3=eraser+BTN_0,B=BTN_1":
// entries separated by commas, each a cursor button (Z, 1, 2, 3) or B (the
// take-back, BACKSPACE) and its
// sources joined by '+' (tip, eraser, or an evdev key name such as
// BTN_STYLUS3, BTN_0, BTN_LEFT), nothing after '=' for none. Buttons not
// named keep their defaults; a source named for one button is taken from the
// others. A text outside this form fails (BadValue) with the reason.
Result<PenButtons> parsePenButtons(std::string_view text);

// The pen's position for the status line's live pointer: told to the
// listener in tablet units whenever it moves near the tablet, and as none
// when it leaves; nothing when it has not changed.
class PenPointer {
 public:
  using Listener = std::function<void(std::optional<float>, std::optional<float>)>;
  void listen(Listener listener) { listener_ = std::move(listener); }
  // Tells the engine's cursor if it changed since it was last told.
  void report(const TabletEngine& engine);

 private:
  Listener listener_;
  std::optional<std::pair<std::int32_t, std::int32_t>> shown_;
};

class PenTranslator {
 public:
  struct Geometry {
    AbsAxis x, y;
    // The device reports its tools' proximity (BTN_TOOL_PEN and the like);
    // without it the cursor counts as always in proximity.
    bool reportsProximity = true;
  };

  PenTranslator(Geometry geometry, PenButtons buttons);

  // Called when a take-back source goes down, whether the pen is near the
  // tablet or not (the pad's buttons are keys of their own).
  void onTakeBack(std::function<void()> takeBack) { takeBack_ = std::move(takeBack); }

  // The state the device is in when reading begins: which keys are down
  // (tools in proximity), and the position. Sets the engine's proximity and
  // position; buttons already held are not presses.
  void start(const std::vector<std::uint16_t>& keysDown, std::int32_t rawX, std::int32_t rawY, std::int64_t nowMs,
             TabletEngine& engine);

  // Takes one event at time `nowMs`; a frame takes effect at its SYN_REPORT:
  // position first, then proximity coming in, then the buttons, then
  // proximity going out.
  void event(const InputEvent& ev, std::int64_t nowMs, TabletEngine& engine);

  // Device units to whole tablet units: X from the axis' minimum, Y from its
  // maximum downwards (evdev's Y grows downward, the tablet's upward).
  std::int32_t unitsX(std::int32_t value) const;
  std::int32_t unitsY(std::int32_t value) const;

  // The area in millimetres.
  double widthMm() const;
  double heightMm() const;

 private:
  void endFrame(std::int64_t nowMs, TabletEngine& engine);
  void press(int source, int code, TabletEngine& engine);

  Geometry geometry_;
  PenButtons buttons_;
  std::int32_t rawX_ = 0, rawY_ = 0;
  bool moved_ = false;
  std::vector<std::pair<std::uint16_t, bool>> keys_;  // this frame's key changes
  std::uint32_t tools_ = 0;   // tools in proximity, one bit each
  bool eraser_ = false;       // the eraser end is in proximity
  std::function<void()> takeBack_;
};

}  // namespace mirudan::platform
