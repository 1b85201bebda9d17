#include "platform/system/whole_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

void writeAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw fileFailure(name, n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class PosixWholeFiles : public WholeFiles {
 public:
  std::string read(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw fileFailure(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
      ::close(fd);
      throw fileFailure(path, error);
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        throw fileFailure(path, error);
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
  }

  bool exists(const std::string& path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  void rewrite(const std::string& path, std::string_view keep, std::string_view add,
               const std::string& backup) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw fileFailure(path, errno);
    std::string temp = path + ".mend-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw fileFailure(temp, errno);
    try {
      writeAll(fd, keep, temp);
      writeAll(fd, add, temp);
      if (::fchmod(fd, st.st_mode & 07777) != 0 || ::fsync(fd) != 0) throw fileFailure(temp, errno);
    } catch (...) {
      ::close(fd);
      ::unlink(temp.c_str());
      throw;
    }
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      throw fileFailure(temp, error);
    }
    // The original gets its second name first (a hard link fails when the
    // backup exists, so none is ever replaced); where the file system has
    // no hard links it is renamed instead.
    bool linked = ::link(path.c_str(), backup.c_str()) == 0;
    if (!linked) {
      const int error = errno;
      if (error == EEXIST || exists(backup) || ::rename(path.c_str(), backup.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw fileFailure(backup, error == EEXIST ? EEXIST : errno);
      }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      const int error = errno;
      if (linked) {
        ::unlink(backup.c_str());
      } else {
        ::rename(backup.c_str(), path.c_str());
      }
      ::unlink(temp.c_str());
      throw fileFailure(path, error);
    }
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
};

}  // namespace

std::unique_ptr<WholeFiles> makePosixWholeFiles() { return std::make_unique<PosixWholeFiles>(); }

}  // namespace mirudan::platform
