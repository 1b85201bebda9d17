// Opens the port of a tablet that is reached through a port of its own: a
// serial device or a replay file.
#pragma once

#include <memory>

#include "platform/port/port.h"
#include "devices/port/tablet_source.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

// The built-in tablet and a pen tablet are devices of their own that hand
// out their port themselves; asked for here they are a device failure.
// Throws PlatformFailure with the device message when the port cannot be
// opened.
std::unique_ptr<Port> openPort(const TabletSource& source, ModemLinePolicy policy, Reactor& reactor);

}  // namespace mirudan::platform
