// The operating system's files: open(2) with O_TRUNC, write(2) per record,
// ftruncate(2) to cut back, fsync(2) and close(2) at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/failure.h"
#include "platform/files.h"
#include "texts.h"

namespace mirudan::platform {

namespace {

// A name that has no UTF-8 form, shown with its odd bytes as \xNN.
std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

class PosixFile : public OutputFile {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  void append(std::string_view bytes) override {
    if (fd_ < 0) throw fileFailure(name_, EBADF);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // One write in the normal case; a short write is continued with the rest.
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw fileFailure(name_, errno);
      }
      if (n == 0) throw fileFailure(name_, EIO);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void truncate(std::uint64_t size) override {
    if (fd_ < 0) throw fileFailure(name_, EBADF);
    // The file is opened for appending, so the next write lands at the new end.
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) throw fileFailure(name_, errno);
    }
  }

  void close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    int error = 0;
    // Devices and pipes that cannot be synced (EINVAL, EROFS) are fine.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    // close(2) is never retried on Linux: the descriptor is gone either way.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) throw fileFailure(name_, error);
  }

  const std::string& name() const override { return name_; }

 private:
  int fd_;
  std::string name_;
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<OutputFile> create(std::string_view sjisName) override {
    std::string name;
    if (!sjisToUtf8(sjisName, name)) throw fileFailure(printable(sjisName), EILSEQ);
    // A NUL byte would silently cut the name short.
    if (name.empty() || name.find('\0') != std::string::npos) {
      throw fileFailure(printable(sjisName), EINVAL);
    }
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY,
                  0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw fileFailure(name, errno);
    return std::make_unique<PosixFile>(fd, std::move(name));
  }
};

}  // namespace

std::unique_ptr<FileSystem> makePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace mirudan::platform
