/*
 * Turns raw pen events into calls on the tablet engine, and reads the text that maps pen buttons
 * to cursor buttons. PenTranslator::start() sets the initial state; event() then only gathers
 * positions and key changes until SYN_REPORT, when endFrame() applies them in a fixed order.
 * Buttons are looked up through PenButtons::codeOf(), while tool keys feed a bit mask that decides
 * proximity. PenPointer reads the engine's resulting position afterwards and passes on changes
 * only.
 */
#include "devices/port/pen_input.h"

#include <linux/input-event-codes.h>
#include <libevdev/libevdev.h>

#include <algorithm>
#include <cmath>

namespace mirudan::platform {

namespace {

// The tools whose BTN_TOOL_* bit says a pen end is in proximity.
constexpr std::uint16_t kTools[] = {BTN_TOOL_PEN,   BTN_TOOL_RUBBER, BTN_TOOL_BRUSH, BTN_TOOL_PENCIL,
                                    BTN_TOOL_AIRBRUSH, BTN_TOOL_MOUSE, BTN_TOOL_LENS};

// The index in kTools doubles as the tool's bit number in PenTranslator::tools_, so the table must
// not outgrow 32 entries. -1 means the code is no tool.
int toolBit(std::uint16_t code) {
  for (std::size_t i = 0; i < std::size(kTools); ++i)
    if (kTools[i] == code) return static_cast<int>(i);
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool isProximityTool(std::uint16_t code) { return toolBit(code) >= 0; }

void PenPointer::report(const TabletEngine& engine) {
  // shown_ stays untouched without a listener, so one set later still learns the position of a pen
  // already in proximity.
  if (!listener_) return;
  std::optional<std::pair<std::int32_t, std::int32_t>> now;
  if (engine.inProximity()) now = std::make_pair(engine.x(), engine.y());
  if (now == shown_) return;
  shown_ = now;
  if (now) {
    listener_(static_cast<float>(now->first), static_cast<float>(now->second));
  } else {
    listener_(std::nullopt, std::nullopt);
  }
}

PenButtons PenButtons::defaults() {
  PenButtons b;
  b.sources[0] = {kTip};
  b.sources[1] = {BTN_STYLUS};
  b.sources[2] = {BTN_STYLUS2};
  b.sources[3] = {kEraser, BTN_0};
  b.sources[4] = {BTN_1};
  return b;
}

// The code is the index plus one: BTN_STYLUS2 sits in sources[2] by default and gives 3, and
// sources[4] gives 5, which is kTakeBack.
int PenButtons::codeOf(int source) const {
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (std::find(sources[i].begin(), sources[i].end(), source) != sources[i].end()) return static_cast<int>(i) + 1;
  return 0;
}

Result<PenButtons> parsePenButtons(std::string_view text) {
  const auto refused = [](std::string why) { return Failure{FailureKind::BadValue, 0, std::move(why)}; };
  PenButtons result = PenButtons::defaults();
  std::size_t at = 0;
  // `at` ends one past the text after the last entry, which stops the loop. An empty text leaves
  // the defaults, and empty entries between commas are skipped.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view entry = trim(text.substr(at, comma - at));
    at = comma + 1;
    if (entry.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    std::size_t eq = entry.find('=');
    std::string_view button = eq == std::string_view::npos ? entry : trim(entry.substr(0, eq));
    int index = button == "Z" || button == "z"   ? 0
                : button == "1"                  ? 1
                : button == "2"                  ? 2
                : button == "3"                  ? 3
                : button == "B" || button == "b" ? 4
                                                 : -1;
    if (eq == std::string_view::npos || index < 0) {
      return refused("'" + std::string(entry) + "' is not BUTTON=SOURCES with BUTTON one of Z, 1, 2, 3, B");
    }
    std::vector<int> sources;
    std::string_view list = trim(entry.substr(eq + 1));
    std::size_t from = 0;
    // The <= gives a trailing '+' one more round with an empty name, so "3=eraser+" is refused,
    // while an empty list skips the loop and leaves the button without sources.
    while (!list.empty() && from <= list.size()) {
      std::size_t plus = list.find('+', from);
      if (plus == std::string_view::npos) plus = list.size();
      std::string name(trim(list.substr(from, plus - from)));
      from = plus + 1;
      int source;
      if (name == "tip") {
        source = PenButtons::kTip;
      } else if (name == "eraser") {
        source = PenButtons::kEraser;
      } else {
        source = libevdev_event_code_from_name(EV_KEY, name.c_str());
        // BTN_TOUCH is refused because tip and eraser already stand for it, and tool keys because
        // endFrame() treats them as proximity and never looks them up as buttons.
        if (source < 0 || name == "BTN_TOUCH" || toolBit(static_cast<std::uint16_t>(source)) >= 0) {
          return refused("'" + name + "' is not tip, eraser or an evdev button name (BTN_STYLUS, BTN_0, ...)");
        }
      }
      // Keeps each source with one button, the last to name it: "1=BTN_0" takes BTN_0 from button
      // 3, which keeps the eraser.
      for (auto& other : result.sources) other.erase(std::remove(other.begin(), other.end(), source), other.end());
      sources.push_back(source);
    }
    result.sources[static_cast<std::size_t>(index)] = sources;
  }
  return result;
}

PenTranslator::PenTranslator(Geometry geometry, PenButtons buttons)
    : geometry_(geometry), buttons_(std::move(buttons)) {}

std::int32_t PenTranslator::unitsX(std::int32_t value) const {
  const AbsAxis& a = geometry_.x;
  return static_cast<std::int32_t>(
      std::nearbyint((static_cast<double>(value) - a.minimum) * 10.0 / std::max(a.resolution, 1)));
}

// With maximum 10000 and resolution 100, a value of 0 gives 1000 and a value of 10000 gives 0.
std::int32_t PenTranslator::unitsY(std::int32_t value) const {
  const AbsAxis& a = geometry_.y;
  return static_cast<std::int32_t>(
      std::nearbyint((static_cast<double>(a.maximum) - value) * 10.0 / std::max(a.resolution, 1)));
}

double PenTranslator::widthMm() const {
  return (static_cast<double>(geometry_.x.maximum) - geometry_.x.minimum) / std::max(geometry_.x.resolution, 1);
}

double PenTranslator::heightMm() const {
  return (static_cast<double>(geometry_.y.maximum) - geometry_.y.minimum) / std::max(geometry_.y.resolution, 1);
}

// Replaces what is left of an earlier state, including a frame whose SYN_REPORT never came. Of the
// keys down only the tools count. The position is set before proximity, so the engine does not
// come into proximity at an old place.
void PenTranslator::start(const std::vector<std::uint16_t>& keysDown, std::int32_t rawX, std::int32_t rawY,
                          std::int64_t nowMs, TabletEngine& engine) {
  tools_ = 0;
  eraser_ = false;
  for (std::uint16_t code : keysDown) {
    int bit = toolBit(code);
    if (bit >= 0) tools_ |= 1u << bit;
    if (code == BTN_TOOL_RUBBER) eraser_ = true;
  }
  rawX_ = rawX;
  rawY_ = rawY;
  moved_ = false;
  keys_.clear();
  engine.moveTo(unitsX(rawX), unitsY(rawY));
  engine.setProximity(!geometry_.reportsProximity || tools_ != 0, nowMs);
}

void PenTranslator::event(const InputEvent& ev, std::int64_t nowMs, TabletEngine& engine) {
  if (ev.type == EV_ABS && ev.code == ABS_X) {
    rawX_ = ev.value;
    moved_ = true;
  } else if (ev.type == EV_ABS && ev.code == ABS_Y) {
    rawY_ = ev.value;
    moved_ = true;
  } else if (ev.type == EV_KEY && ev.value != 2) {  // 2 is an auto-repeat
    keys_.emplace_back(ev.code, ev.value != 0);
  } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
    endFrame(nowMs, engine);
  }
}

void PenTranslator::press(int source, int code, TabletEngine& engine) {
  if (code == PenButtons::kTakeBack) {
    if (takeBack_) takeBack_();
  } else if (code != 0) {
    engine.press(source, code);
  }
}

// Goes through the key changes twice. Tools come first, so that eraser_ is settled before
// BTN_TOUCH is handled, whatever their order within the frame. It also means that a change from
// one tool to another in a single frame does not count as leaving the tablet.
void PenTranslator::endFrame(std::int64_t nowMs, TabletEngine& engine) {
  if (moved_) engine.moveTo(unitsX(rawX_), unitsY(rawY_));
  moved_ = false;

  const bool wasIn = !geometry_.reportsProximity || tools_ != 0;
  for (auto [code, down] : keys_) {
    int bit = toolBit(code);
    if (bit < 0) continue;
    if (down) {
      tools_ |= 1u << bit;
    } else {
      tools_ &= ~(1u << bit);
    }
    if (code == BTN_TOOL_RUBBER) eraser_ = down;
  }
  const bool isIn = !geometry_.reportsProximity || tools_ != 0;
  if (isIn && !wasIn) engine.setProximity(true, nowMs);

  for (auto [code, down] : keys_) {
    if (toolBit(code) >= 0) continue;
    if (code == BTN_TOUCH) {
      if (down) {
        int source = eraser_ ? PenButtons::kEraser : PenButtons::kTip;
        press(source, buttons_.codeOf(source), engine);
      } else {
        // Releases both ends because eraser_ may have changed in this very frame and no longer
        // tells which end was pressed.
        engine.release(PenButtons::kTip);
        engine.release(PenButtons::kEraser);
      }
    } else if (down) {
      press(code, buttons_.codeOf(code), engine);
    } else {
      engine.release(code);
    }
  }
  keys_.clear();
  // Comes last so that button releases in the same frame reach the engine while the pen still
  // counts as near.
  if (!isIn && wasIn) engine.setProximity(false, nowMs);
}

}  // namespace mirudan::platform
