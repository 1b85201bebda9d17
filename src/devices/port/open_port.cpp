/*
 * Picks the port for a tablet source by its kind: a serial or replay source yields a new port that
 * the caller owns, and each other kind throws PlatformFailure with a message saying how it is
 * opened instead.
 */
#include "devices/port/open_port.h"

#include "devices/port/replay_port.h"
#include "devices/port/tty_port.h"
#include "platform/system/failure.h"

namespace mirudan::platform {

std::unique_ptr<Port> openPort(const TabletSource& source, ModemLinePolicy policy, Reactor& reactor) {
  // std::visit needs a case for every kind of source, so a kind added without one does not
  // compile. Each lambda spells out its return type because all must agree, and those that only
  // throw would otherwise be deduced as returning void.
  return std::visit(
      TabletCases{
          [&](const SerialTablet& t) -> std::unique_ptr<Port> {
            return std::make_unique<TtyPort>(t.path, policy, reactor);
          },
          [&](const ReplayTablet& t) -> std::unique_ptr<Port> {
            return std::make_unique<ReplayPort>(t.path, reactor, t.paced);
          },
          [](const BuiltInTablet&) -> std::unique_ptr<Port> {
            // The built-in tablet belongs to the window display, which opens it.
            throw PlatformFailure(FailureKind::DeviceUnavailable, "the built-in tablet needs the window display");
          },
          [](const FoundPenTablet&) -> std::unique_ptr<Port> {
            throw PlatformFailure(FailureKind::DeviceUnavailable, "a pen tablet is opened as an input device");
          },
          [](const EvdevTablet& t) -> std::unique_ptr<Port> {
            throw PlatformFailure(FailureKind::DeviceUnavailable, t.path + ": opened as an input device");
          },
          [](const EvemuTablet& t) -> std::unique_ptr<Port> {
            throw PlatformFailure(FailureKind::DeviceUnavailable, t.path + ": opened as a pen recording");
          },
          [](const ScannedSheet& t) -> std::unique_ptr<Port> {
            throw PlatformFailure(FailureKind::DeviceUnavailable, t.path + ": a scan is opened as the scan tablet");
          },
      },
      source);
}

}  // namespace mirudan::platform
