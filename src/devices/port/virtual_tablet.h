// The built-in tablet (MIRUDAN_COM1=virtual): the window's pointer is the cursor,
// the left mouse button and the keys Z, 1, 2, 3 are its buttons. It speaks
// the tablet's protocol (TabletEngine, records tagged "VT") over the socket
// pair of a ProtocolTablet; the cursor is always in proximity.
#pragma once

#include <cstdint>

#include "devices/port/protocol_tablet.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

class VirtualTablet : public ProtocolTablet {
 public:
  static constexpr int kStreamPeriodMs = TabletEngine::kStreamPeriodMs;

  // Where a button press comes from; each source is held or not on its own,
  // so the left mouse button and the Z key both being code 1 do not clash.
  enum class ButtonSource : std::uint8_t { Mouse, KeyZ, Key1, Key2, Key3 };
  static int codeOf(ButtonSource source);

  using Setting = TabletEngine::Setting;

  // Creates the socket pair. Throws PlatformFailure (device unavailable) when
  // it cannot be had.
  explicit VirtualTablet(Reactor& reactor) : ProtocolTablet(reactor, "virtual tablet", "VT") {}

  // The pointer, in screen pixels (0..640, 0..400; fractions from a zoomed
  // window), mapped back through the view mapping: x_mm = (px - 170) / 0.75,
  // y_mm = (360 - py) / 0.75, tablet units = mm * 10 rounded to whole units.
  void pointerAt(float screenX, float screenY);
  void press(ButtonSource source);
  void release(ButtonSource source);

  std::int32_t unitsX() const { return engine_.x(); }
  std::int32_t unitsY() const { return engine_.y(); }

  // Screen pixels to whole tablet units.
  static std::int32_t unitsFromScreenX(float px);
  static std::int32_t unitsFromScreenY(float py);
};

}  // namespace mirudan::platform
