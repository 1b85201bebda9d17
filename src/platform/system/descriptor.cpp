/*
 * Closes descriptors and carries reads and writes through partial transfers, reporting trouble as
 * errno values rather than exceptions. readWholeFile() ties the pieces together: a local
 * Descriptor takes the opened number, so that each later return closes it, the kind of file is
 * checked on the open descriptor, and readAll() then fills one chunk after another. writeAll() and
 * readAll() keep no state between calls and hand back the count done even when they fail.
 */
#include "platform/system/descriptor.h"
#include "platform/system/regular_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirudan::platform {

void Descriptor::reset(int fd) {
  // A reset to the number already held must not close it, or fd_ would name a closed descriptor.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int Descriptor::close() {
  if (fd_ < 0) return 0;
  // Giving the number up first leaves the destructor nothing to close, even when this close
  // reports an error.
  const int fd = release();
  return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

int writeAll(int fd, const void* data, std::size_t size, std::size_t* written) noexcept {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      (void)::poll(&ready, 1, 100);
      continue;
    }
    error = n < 0 ? errno : EIO;
    break;
  }
  if (written) *written = done;
  return error;
}

int readAll(int fd, void* buffer, std::size_t size, std::size_t& got) noexcept {
  char* p = static_cast<char*>(buffer);
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    return errno;
  }
  return 0;
}

Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
  // Opened without waiting, so that a FIFO with no writer cannot hold the
  // caller; a regular file is then read with blocking reads.
  int opened;
  do {
    opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return fileError(path, errno);
  const Descriptor fd(opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fileError(path, errno);
  if (S_ISDIR(st.st_mode)) return fileError(path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Failure{FailureKind::BadFileName, EINVAL, path + ": " + notRegularReason(st.st_mode)};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fileError(path, errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    std::size_t got = 0;
    const int error = readAll(fd.get(), buffer, sizeof buffer, got);
    if (error != 0) return fileError(path, error);
    bytes.append(buffer, got);
    if (bytes.size() > limit) return fileError(path, EFBIG);
    // readAll() comes back short without an error only at the end of the file. A file of exactly
    // 65536 bytes fills the first chunk, so a second pass that gets 0 bytes ends the loop.
    if (got < sizeof buffer) return bytes;
  }
}

}  // namespace mirudan::platform
