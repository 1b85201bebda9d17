#include <string_view>

#include "platform/system/failure.h"
#include "devices/port/open_port.h"
#include "devices/port/replay_port.h"
#include "devices/port/tty_port.h"

namespace mirudan::platform {

std::unique_ptr<Port> openPort(const std::string& setting, ModemLinePolicy policy, Reactor& reactor) {
  constexpr std::string_view kReplay = "replay:";
  constexpr std::string_view kPaced = "replay-paced:";
  if (setting.compare(0, kPaced.size(), kPaced) == 0) {
    return std::make_unique<ReplayPort>(setting.substr(kPaced.size()), reactor, true);
  }
  if (setting.compare(0, kReplay.size(), kReplay) == 0) {
    return std::make_unique<ReplayPort>(setting.substr(kReplay.size()), reactor);
  }
  if (setting == "virtual") {
    // The built-in tablet belongs to the window display, which opens it.
    throw PlatformFailure(message::kDeviceUnavailable, "virtual: the built-in tablet needs the window display");
  }
  return std::make_unique<TtyPort>(setting, policy, reactor);
}

}  // namespace mirudan::platform
