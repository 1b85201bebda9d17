/*
 * Turns pointer positions in screen pixels and button presses into calls on the tablet engine. A
 * press is followed by a flush, while moves and releases only update the engine here.
 */
#include "devices/port/virtual_tablet.h"

#include <cmath>

#include "platform/screen/view_mapping.h"

namespace mirudan::platform {

int VirtualTablet::codeOf(ButtonSource source) {
  switch (source) {
    case ButtonSource::Mouse:
    case ButtonSource::KeyZ:
      return 1;
    case ButtonSource::Key1:
      return 2;
    case ButtonSource::Key2:
      return 3;
    case ButtonSource::Key3:
      return 4;
  }
  return 0;
}

// With the view mapping's scale, px = 320 is (320 - 170) / 0.75 = 200 mm, so 2000 units; a
// negative result is not clamped here.
std::int32_t VirtualTablet::unitsFromScreenX(float px) {
  float mm = ViewMapping::millimetresX(px);
  return static_cast<std::int32_t>(std::nearbyint(mm * 10.0f));
}

std::int32_t VirtualTablet::unitsFromScreenY(float py) {
  float mm = ViewMapping::millimetresY(py);
  return static_cast<std::int32_t>(std::nearbyint(mm * 10.0f));
}

void VirtualTablet::pointerAt(float screenX, float screenY) {
  engine_.moveTo(unitsFromScreenX(screenX), unitsFromScreenY(screenY));
}

void VirtualTablet::press(ButtonSource source) {
  engine_.press(static_cast<int>(source), codeOf(source));
  flush();
}

void VirtualTablet::release(ButtonSource source) { engine_.release(static_cast<int>(source)); }

}  // namespace mirudan::platform
