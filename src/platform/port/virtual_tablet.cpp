#include "platform/port/virtual_tablet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/system/failure.h"
#include "platform/port/tty_port.h"

namespace mirudan::platform {

namespace {

// Bytes of records the tablet holds back while the system does not read; a
// record that does not fit is lost, as with a real tablet whose line is not
// being read.
constexpr std::size_t kMaxQueued = 4096;

std::string reason(const char* what) { return std::string("virtual tablet: ") + what + ": " + std::strerror(errno); }

}  // namespace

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

VirtualTablet::VirtualTablet(Reactor& reactor) : reactor_(reactor) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    throw PlatformFailure(message::kDeviceUnavailable, reason("socketpair"));
  }
  tabletFd_ = fds[0];
  systemFd_ = fds[1];
}

VirtualTablet::~VirtualTablet() {
  if (tabletFd_ >= 0) ::close(tabletFd_);
  if (systemFd_ >= 0) ::close(systemFd_);
}

std::unique_ptr<Port> VirtualTablet::openPort() {
  if (systemFd_ < 0) throw PlatformFailure(message::kDeviceUnavailable, "virtual tablet: already open");
  int fd = systemFd_;
  systemFd_ = -1;
  // A socket reports no modem lines: they count as on, as for a
  // pseudo-terminal.
  return std::make_unique<TtyPort>(fd, "virtual tablet", ModemLinePolicy::Ignore, reactor_);
}

std::int32_t VirtualTablet::unitsFromScreenX(float px) {
  float mm = (px - 170.0f) / 0.75f;
  return static_cast<std::int32_t>(std::nearbyint(mm * 10.0f));
}

std::int32_t VirtualTablet::unitsFromScreenY(float py) {
  float mm = (360.0f - py) / 0.75f;
  return static_cast<std::int32_t>(std::nearbyint(mm * 10.0f));
}

void VirtualTablet::pointerAt(float screenX, float screenY) {
  unitsX_ = unitsFromScreenX(screenX);
  unitsY_ = unitsFromScreenY(screenY);
}

void VirtualTablet::press(ButtonSource source) {
  if (std::find(held_.begin(), held_.end(), source) != held_.end()) return;  // a repeat
  held_.push_back(source);
  if (setting_ == Setting::Point) {
    sendRecord(codeOf(source));
  } else {
    // A press in the stream setting is reported by the next stream record
    // even when the button is let go before it: a quick tap of button 3
    // still changes the mode.
    tapped_ = codeOf(source);
  }
}

void VirtualTablet::release(ButtonSource source) {
  held_.erase(std::remove(held_.begin(), held_.end(), source), held_.end());
}

int VirtualTablet::heldCode() const { return held_.empty() ? 0 : codeOf(held_.back()); }

void VirtualTablet::addFds(std::vector<pollfd>& fds) {
  short events = 0;
  if (tabletFd_ >= 0) events = static_cast<short>(POLLIN | (queued_.empty() ? 0 : POLLOUT));
  fds.push_back(pollfd{events ? tabletFd_ : -1, events, 0});
}

void VirtualTablet::handle(const pollfd* fds, std::size_t count) {
  if (count >= 1 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) readCommands();
  if (count >= 1 && (fds[0].revents & POLLOUT)) flush();
  if (setting_ == Setting::Stream) streamTick(monotonicMs());
}

int VirtualTablet::timeoutMs() {
  if (setting_ != Setting::Stream || tabletFd_ < 0) return -1;
  std::int64_t left = nextStreamMs_ - monotonicMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

void VirtualTablet::readCommands() {
  char buf[256];
  for (;;) {
    ssize_t n = ::recv(tabletFd_, buf, sizeof buf, 0);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        char c = buf[i];
        if (c == '\r') {
          command(pending_);
          pending_.clear();
        } else if (c != '\n' && pending_.size() < 256) {
          pending_.push_back(c);
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      // The system closed its end: nothing more to serve.
      ::close(tabletFd_);
      tabletFd_ = -1;
      queued_.clear();
    }
    return;
  }
}

void VirtualTablet::command(const std::string& text) {
  if (text == "PO") {
    setting_ = Setting::Point;
  } else if (text == "SW") {
    if (setting_ != Setting::Stream) nextStreamMs_ = monotonicMs() + kStreamPeriodMs;
    setting_ = Setting::Stream;
  }
  // "SC6350,4620", "OC0", "ST" and anything else: taken, nothing to do.
}

void VirtualTablet::streamTick(std::int64_t now) {
  if (now < nextStreamMs_) return;
  const int held = heldCode();
  sendRecord(held != 0 ? held : tapped_);
  tapped_ = 0;
  nextStreamMs_ += kStreamPeriodMs;
  if (nextStreamMs_ <= now) nextStreamMs_ = now + kStreamPeriodMs;  // fell behind: no burst
}

void VirtualTablet::sendRecord(int code) {
  if (tabletFd_ < 0) return;
  char line[64];
  int n = std::snprintf(line, sizeof line, "VT,%d,%d,%d\r\n", static_cast<int>(unitsX_), static_cast<int>(unitsY_),
                        code);
  if (queued_.size() + static_cast<std::size_t>(n) > kMaxQueued) return;
  queued_.append(line, static_cast<std::size_t>(n));
  flush();
}

void VirtualTablet::flush() {
  while (!queued_.empty() && tabletFd_ >= 0) {
    ssize_t n = ::send(tabletFd_, queued_.data(), queued_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      queued_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ::close(tabletFd_);
        tabletFd_ = -1;
        queued_.clear();
      }
      return;
    }
  }
}

}  // namespace mirudan::platform
