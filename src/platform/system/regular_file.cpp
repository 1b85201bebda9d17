#include "platform/system/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirudan::platform {

namespace {

OpenedFile failed(int error) { return {-1, error, std::strerror(error)}; }

OpenedFile notRegular(mode_t mode) { return {-1, 0, notRegularReason(mode)}; }

// The descriptor opened without waiting, checked to be a regular file and
// put back to blocking reads and writes.
OpenedFile checked(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failed(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular(st.st_mode);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {fd, 0, {}};
}

int openRetried(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string notRegularReason(mode_t mode) {
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file";
}

OpenedFile openRegularForReading(const std::string& path) {
  const int fd = openRetried(path, O_RDONLY);
  return fd < 0 ? failed(errno) : checked(fd);
}

OpenedFile openRegularForWriting(const std::string& path) {
  const int fd = openRetried(path, O_WRONLY | O_CREAT);
  if (fd < 0) {
    const int error = errno;
    // A FIFO without a reader (or a device that is not there) refuses a
    // writer that will not wait: say what it is.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return notRegular(st.st_mode);
    return failed(error);
  }
  OpenedFile opened = checked(fd);
  if (opened.fd >= 0 && ::ftruncate(opened.fd, 0) != 0) {
    const int error = errno;
    ::close(opened.fd);
    return failed(error);
  }
  return opened;
}

}  // namespace mirudan::platform
