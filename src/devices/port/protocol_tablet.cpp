/*
 * Runs a TabletEngine behind one end of a nonblocking socket pair, while the other end is handed
 * out once as a port. Commands read from the tablet's end go to the engine, and the records it
 * makes are queued and sent back through the same socket. On each round handle() reads, then
 * ticks, then flushes, so a command takes effect before a due record is made. A tabletFd_ of -1
 * means the conversation is over, whichever side ended it.
 */
#include "devices/port/protocol_tablet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devices/port/tty_port.h"
#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

// Bytes of records the tablet holds back while the system does not read; a
// record that does not fit is lost, as with a real tablet whose line is not
// being read.
constexpr std::size_t kMaxQueued = 4096;

}  // namespace

ProtocolTablet::ProtocolTablet(Reactor& reactor, std::string name, std::string tag,
                               TabletEngine::Resolution resolution)
    : reactor_(reactor), engine_(std::move(tag), resolution), name_(std::move(name)) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    throw PlatformFailure(FailureKind::DeviceUnavailable, name_ + ": socketpair: " + std::strerror(errno));
  }
  tabletFd_ = fds[0];
  systemFd_ = fds[1];
}

ProtocolTablet::~ProtocolTablet() {
  if (tabletFd_ >= 0) ::close(tabletFd_);
  if (systemFd_ >= 0) ::close(systemFd_);
}

std::unique_ptr<Port> ProtocolTablet::openPort() {
  // The descriptor belongs to the port from here on; -1 marks it as taken, so the destructor does
  // not close it and a second call throws.
  if (systemFd_ < 0) throw PlatformFailure(FailureKind::DeviceUnavailable, name_ + ": already open");
  int fd = systemFd_;
  systemFd_ = -1;
  // A socket reports no modem lines: they count as on, as for a
  // pseudo-terminal.
  return std::make_unique<TtyPort>(fd, name_, ModemLinePolicy::Ignore, reactor_);
}

void ProtocolTablet::addFds(std::vector<pollfd>& fds) {
  short events = 0;
  // POLLOUT is asked for only while bytes are queued: a socket with room is always writable, and
  // the wait would return at once every time.
  if (tabletFd_ >= 0) events = static_cast<short>(POLLIN | (queued_.empty() ? 0 : POLLOUT));
  // One entry is added even when the end is closed; poll() skips a negative descriptor.
  fds.push_back(pollfd{events ? tabletFd_ : -1, events, 0});
}

void ProtocolTablet::handle(const pollfd* fds, std::size_t count) {
  if (count >= 1 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) readCommands();
  if (tabletFd_ >= 0) engine_.tick(monotonicMs());
  flush();
}

int ProtocolTablet::timeoutMs() {
  if (tabletFd_ < 0) return -1;
  return engine_.timeoutMs(monotonicMs());
}

void ProtocolTablet::readCommands() {
  char buf[256];
  for (;;) {
    ssize_t n = ::recv(tabletFd_, buf, sizeof buf, 0);
    if (n > 0) {
      engine_.takeCommandBytes(std::string_view(buf, static_cast<std::size_t>(n)), monotonicMs());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      // The system closed its end: nothing more to serve.
      closeTabletEnd();
    }
    return;
  }
}

void ProtocolTablet::flush() {
  // Taken before the closed check, so output does not pile up in the engine once nobody reads it.
  std::string made = engine_.takeOutput();
  if (tabletFd_ < 0) return;
  // What the engine made since the last flush is queued whole or dropped whole, so no record is
  // cut: with 4090 bytes waiting, 12 new ones are lost.
  if (queued_.size() + made.size() <= kMaxQueued) queued_ += made;
  while (!queued_.empty() && tabletFd_ >= 0) {
    ssize_t n = ::send(tabletFd_, queued_.data(), queued_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      queued_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A full socket is no error: the rest stays queued until POLLOUT reports room.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closeTabletEnd();
      return;
    }
  }
}

void ProtocolTablet::hangUp() {
  if (tabletFd_ < 0) return;
  flush();
  ::shutdown(tabletFd_, SHUT_WR);
  ::close(tabletFd_);
  tabletFd_ = -1;
  queued_.clear();
}

void ProtocolTablet::closeTabletEnd() {
  ::close(tabletFd_);
  tabletFd_ = -1;
  queued_.clear();
  // Called last, when the end already counts as closed, so a hangUp() made from an override
  // returns at once.
  systemClosed();
}

}  // namespace mirudan::platform
