// Opening the port a MIRUDAN_COM1 setting names.
#pragma once

#include <memory>
#include <string>

#include "platform/port/port.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

// Opens the port that the setting names: a device path, or "replay:PATH".
// ("virtual" is opened by the window display, which owns the built-in tablet.)
// Throws PlatformFailure with the device message when it cannot be opened.
std::unique_ptr<Port> openPort(const std::string& setting, ModemLinePolicy policy, Reactor& reactor);

}  // namespace mirudan::platform
