#include "devices/port/pen_tablet.h"

#include <linux/input-event-codes.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system/failure.h"

namespace mirudan::platform {

PenTablet::PenTablet(Reactor& reactor, PenDevice device, PenButtons buttons)
    : ProtocolTablet(reactor, device.path, "PT"),
      device_(std::move(device)),
      translator_(geometryOf(*device_.device), std::move(buttons)) {}

PenTablet::~PenTablet() { release(); }

std::unique_ptr<Port> PenTablet::openPort() {
  std::unique_ptr<Port> port = ProtocolTablet::openPort();
  int rc = device_.device->grab(true);
  if (rc < 0) {
    throw PlatformFailure(FailureKind::DeviceUnavailable,
                          device_.path + ": cannot be taken for mirudan alone (EVIOCGRAB): " + std::strerror(-rc));
  }
  grabbed_ = true;
  if (device_.pad) {
    // Without the pad taken its buttons still arrive; they may also reach
    // the desktop then.
    padGrabbed_ = device_.pad->grab(true) == 0;
    InputEvent pending;
    while (device_.pad->next(pending) > 0) {
    }
  }
  // What happened before the port was opened is not a press: bring the state
  // up to date and start from it.
  InputEvent ev;
  while (device_.device->next(ev) > 0) {
  }
  std::vector<std::uint16_t> down;
  for (unsigned code = BTN_MISC; code < KEY_MAX; ++code) {
    if (device_.device->hasEvent(EV_KEY, code) && device_.device->value(EV_KEY, code)) {
      down.push_back(static_cast<std::uint16_t>(code));
    }
  }
  translator_.start(down, device_.device->value(EV_ABS, ABS_X), device_.device->value(EV_ABS, ABS_Y), monotonicMs(),
                    engine_);
  engine_.takeOutput();
  reading_ = true;
  return port;
}

std::string PenTablet::description() const {
  char area[64];
  std::snprintf(area, sizeof area, " %.0fx%.0fmm", translator_.widthMm(), translator_.heightMm());
  return device_.device->name() + area;
}

void PenTablet::addFds(std::vector<pollfd>& fds) {
  ProtocolTablet::addFds(fds);
  int fd = reading_ ? device_.device->fd() : -1;
  fds.push_back(pollfd{fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
  int pad = reading_ && device_.pad ? device_.pad->fd() : -1;
  fds.push_back(pollfd{pad, static_cast<short>(pad >= 0 ? POLLIN : 0), 0});
}

void PenTablet::handle(const pollfd* fds, std::size_t count) {
  ProtocolTablet::handle(fds, count >= 1 ? 1 : 0);
  if (!reading_) return;
  if (device_.pad) {
    readPad();
    if (count >= 3 && (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) && device_.pad) dropPad();
  }
  readDevice();
  if (count >= 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) && reading_) {
    // Gone without a read error to tell it (the read below would block).
    release();
    hangUp();
    return;
  }
  flush();
}

void PenTablet::readDevice() {
  InputEvent ev;
  for (;;) {
    int rc = device_.device->next(ev);
    if (rc == 0) break;
    if (rc < 0) {
      if (rc == -EINTR) continue;
      // -ENODEV: unplugged. Any other read error ends the line the same way.
      release();
      hangUp();
      return;
    }
    translator_.event(ev, monotonicMs(), engine_);
    flush();
  }
  pointer_.report(engine_);
}

void PenTablet::readPad() {
  InputEvent ev;
  for (;;) {
    int rc = device_.pad->next(ev);
    if (rc == 0) return;
    if (rc < 0) {
      if (rc == -EINTR) continue;
      dropPad();  // the pen may still be there; it says so itself when not
      return;
    }
    if (ev.type == EV_KEY || (ev.type == EV_SYN && ev.code == SYN_REPORT)) {
      translator_.event(ev, monotonicMs(), engine_);
      flush();
    }
  }
}

void PenTablet::dropPad() {
  device_.pad.reset();  // closing it gives a grab back
  padGrabbed_ = false;
}

void PenTablet::systemClosed() { release(); }

void PenTablet::release() {
  reading_ = false;
  if (grabbed_) device_.device->grab(false);
  grabbed_ = false;
  if (padGrabbed_ && device_.pad) device_.pad->grab(false);
  padGrabbed_ = false;
}

}  // namespace mirudan::platform
