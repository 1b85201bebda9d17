#include "devices/port/tty_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/system/failure.h"
#include "platform/system/key_trap.h"

namespace mirudan::platform {

namespace {

int askDriver(int fd) {
  int lines = 0;
  return ::ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

// Who holds the lock on the device open at `fd`, from /proc/locks: "pid N
// (NAME)", or "" when it cannot be known.
std::string lockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  char inode[64];
  std::snprintf(inode, sizeof inode, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  // "1: FLOCK  ADVISORY  WRITE 1234 00:05:6 0 EOF"; waiting locks have "->".
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, kind, mode, access, pid, where;
    if (!(in >> number >> kind) || kind == "->") continue;
    if (!(in >> mode >> access >> pid >> where) || where != inode) continue;
    std::string name;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
    return "pid " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return {};
}

}  // namespace

TtyPort::TtyPort(const std::string& path, ModemLinePolicy policy, Reactor& reactor)
    : name_(path), policy_(policy), reactor_(reactor), query_(askDriver) {
  auto unavailable = [&](int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw PlatformFailure(FailureKind::DeviceUnavailable, path + ": " + std::strerror(error));
  };
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) unavailable(errno);
  if (::ioctl(fd_, TIOCEXCL) != 0) unavailable(errno);
  // TIOCEXCL does not hold back a process run as root: the lock that serial
  // tools take on the device does, so two stations never share one tablet.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) unavailable(error);
    const std::string holder = lockHolder(fd_);
    ::close(fd_);
    fd_ = -1;
    throw PlatformFailure(FailureKind::DeviceUnavailable,
                          path + ": in use by " + (holder.empty() ? "another process" : holder));
  }
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) unavailable(errno);
  // Bytes pass unchanged both ways: raw, 8N1, no flow control of any kind,
  // receiver on, carrier detect ignored.
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, B9600) != 0 || ::cfsetospeed(&t, B9600) != 0) unavailable(errno);
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) unavailable(errno);
  init();
}

TtyPort::TtyPort(int fd, std::string name, ModemLinePolicy policy, Reactor& reactor)
    : fd_(fd), name_(std::move(name)), policy_(policy), reactor_(reactor), query_(askDriver) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  struct stat st {};
  socket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  init();
}

void TtyPort::init() {
  reportsLines_ = query_(fd_) >= 0;
  serial_icounter_struct ic{};
  haveCounters_ = ::ioctl(fd_, TIOCGICOUNT, &ic) == 0;
  if (haveCounters_) {
    parity0_ = ic.parity;
    frame0_ = ic.frame;
    overrun0_ = ic.overrun;
    bufOverrun0_ = ic.buf_overrun;
  }
}

TtyPort::~TtyPort() { close(); }

void TtyPort::setModemLineQuery(ModemLineQuery query) {
  query_ = std::move(query);
  reportsLines_ = query_(fd_) >= 0;
}

bool TtyPort::watchesLines() const { return policy_ == ModemLinePolicy::Watch && reportsLines_; }

void TtyPort::fault(const std::string& reason) const {
  throw PlatformFailure(FailureKind::DeviceFault, name_ + ": " + reason);
}

void TtyPort::awaitLines(const std::function<void()>& onWake) {
  if (policy_ != ModemLinePolicy::Watch) return;
  const int now = query_(fd_);
  if (now < 0 || (now & (TIOCM_CTS | TIOCM_DSR)) == (TIOCM_CTS | TIOCM_DSR)) return;
  static constexpr struct {
    int bit;
    const char* name;
  } kLines[] = {{TIOCM_CTS, "clear-to-send"}, {TIOCM_DSR, "data-set-ready"}};
  for (const auto& line : kLines) {
    auto on = [&] {
      int lines = query_(fd_);
      return lines < 0 || (lines & line.bit) != 0;
    };
    if (on()) continue;
    const std::int64_t deadline = monotonicMs() + kLineWaitMs;
    for (;;) {
      std::int64_t left = deadline - monotonicMs();
      if (left <= 0) {
        throw PlatformFailure(FailureKind::NoResponse,
                              name_ + ": " + line.name + " off for " + std::to_string(kLineWaitMs) + " ms");
      }
      reactor_.waitOnce(-1, 0, static_cast<int>(std::min<std::int64_t>(left, kLineRecheckMs)));
      if (onWake) onWake();
      if (on()) break;
    }
  }
}

void TtyPort::checkCounters() {
  if (!haveCounters_) return;
  serial_icounter_struct ic{};
  if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) return;
  if (ic.buf_overrun > bufOverrun0_) {
    throw PlatformFailure(FailureKind::BufferOverflow, name_ + ": receive buffer overrun");
  }
  if (ic.parity > parity0_) fault("parity error");
  if (ic.frame > frame0_) fault("framing error");
  if (ic.overrun > overrun0_) fault("overrun error");
}

void TtyPort::send(std::string_view bytes) {
  if (fd_ < 0) fault(std::strerror(EBADF));
  // A wait for the port to take the bytes is a step boundary for stops, as
  // the wait for a record is: a port that takes nothing cannot hold the run.
  const std::function<void()> onWake = [this] { reactor_.trap().waitBoundary(); };
  std::size_t done = 0;
  while (done < bytes.size()) {
    awaitLines(onWake);
    ssize_t n = socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                        : ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      onWake();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) fault(std::strerror(errno));
    short rev = reactor_.waitOnce(fd_, POLLOUT, watchesLines() ? kIdleLineCheckMs : -1);
    onWake();
    if ((rev & (POLLERR | POLLHUP | POLLNVAL)) && !(rev & POLLOUT)) fault("hang-up");
  }
}

std::size_t TtyPort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  if (fd_ < 0) fault(std::strerror(EBADF));
  for (;;) {
    awaitLines(onWake);
    ssize_t n = ::read(fd_, buffer, cap);
    if (n > 0) {
      checkCounters();
      return static_cast<std::size_t>(n);
    }
    if (n == 0) fault("hang-up");
    if (errno == EINTR) {
      if (onWake) onWake();
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) fault(std::strerror(errno));
    checkCounters();
    // Nothing there: wait for bytes. A port that reports its modem lines is
    // looked at again every 250 ms so a line that drops is noticed.
    short rev = reactor_.waitOnce(fd_, POLLIN, watchesLines() ? kIdleLineCheckMs : -1);
    if (onWake) onWake();
    if (rev & POLLNVAL) fault(std::strerror(EBADF));
    if ((rev & (POLLERR | POLLHUP)) && !(rev & POLLIN)) {
      // Whatever is still buffered is handed out first; then it is a fault.
      n = ::read(fd_, buffer, cap);
      if (n > 0) return static_cast<std::size_t>(n);
      fault(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? std::strerror(errno) : "hang-up");
    }
  }
}

void TtyPort::close() {
  if (fd_ < 0) return;
  if (!socket_) drain();
  ::close(fd_);
  fd_ = -1;
}

void TtyPort::drain() {
  // What is still queued goes out first, but a port that takes nothing (its
  // output stopped, the device gone quiet) cannot hold the end of the run:
  // after kDrainMs what is left is dropped.
  const std::int64_t deadline = monotonicMs() + kDrainMs;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
      ::tcdrain(fd_);  // the driver cannot tell: wait as the system does
      return;
    }
    if (queued <= 0) return;
    if (monotonicMs() >= deadline) {
      ::tcflush(fd_, TCOFLUSH);
      return;
    }
    ::poll(nullptr, 0, 10);
  }
}

}  // namespace mirudan::platform
