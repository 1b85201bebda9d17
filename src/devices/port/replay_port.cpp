#include "devices/port/replay_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system/failure.h"
#include "platform/system/key_trap.h"

namespace mirudan::platform {

ReplayPort::ReplayPort(const std::string& path, Reactor& reactor, bool paced)
    : path_(path), reactor_(reactor), chunk_(new char[kChunk]), paced_(paced) {
  // A FIFO without a writer keeps the open waiting: a stop ends that wait
  // (the run then ends through the end-of-run steps); any other signal
  // does not.
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 && errno == EINTR) reactor.trap().waitBoundary();
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw PlatformFailure(FailureKind::DeviceUnavailable, path + ": " + std::strerror(errno));
  struct stat st {};
  int error = ::fstat(fd_, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0) {
    ::close(fd_);
    fd_ = -1;
    throw PlatformFailure(FailureKind::DeviceUnavailable, path + ": " + std::strerror(error));
  }
  // A pipe is waited on through the platform's wait; a file never blocks.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

ReplayPort::~ReplayPort() { close(); }

void ReplayPort::send(std::string_view) {}

std::size_t ReplayPort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  while (begin_ == end_) {
    if (ended_ || fd_ < 0) return 0;
    // Each refill goes through the platform's wait once, so the keyboard,
    // the display and stop requests are served while a replay runs.
    short rev = reactor_.waitOnce(fd_, POLLIN, 0);
    (void)rev;
    if (onWake) onWake();
    ssize_t n = ::read(fd_, chunk_.get(), kChunk);
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    } else if (n == 0) {
      ended_ = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      reactor_.waitOnce(fd_, POLLIN, -1);
      if (onWake) onWake();
    } else if (errno != EINTR) {
      throw PlatformFailure(FailureKind::DeviceFault, path_ + ": " + std::strerror(errno));
    }
  }
  std::size_t n = std::min(cap, end_ - begin_);
  if (paced_) {
    // As many bytes as the line would have carried by now, handed out in
    // slices of about 16 ms; the wait until then serves the keyboard, the
    // display and stop requests.
    if (startMs_ < 0) startMs_ = monotonicMs();
    const std::uint64_t slice = std::min<std::uint64_t>(n, kLineBytesPerSecond / 60);
    for (;;) {
      const std::int64_t elapsed = monotonicMs() - startMs_;
      const auto due = static_cast<std::uint64_t>(elapsed * kLineBytesPerSecond / 1000);
      if (due >= handedOut_ + slice) {
        n = std::min<std::uint64_t>(n, due - handedOut_);
        break;
      }
      const std::int64_t nextMs =
          static_cast<std::int64_t>((handedOut_ + slice) * 1000 / kLineBytesPerSecond) + 1;
      reactor_.waitOnce(-1, 0, static_cast<int>(std::max<std::int64_t>(1, nextMs - elapsed)));
      if (onWake) onWake();
    }
    handedOut_ += n;
  }
  std::memcpy(buffer, chunk_.get() + begin_, n);
  begin_ += n;
  return n;
}

void ReplayPort::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace mirudan::platform
