// The operating system's files: open(2) with O_TRUNC, write(2) per record,
// ftruncate(2) to cut back, fsync(2) and close(2) at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/system/failure.h"
#include "platform/system/files.h"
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

  void keepInReserve(std::uint64_t bytes) override { reserve_ = bytes; }

  void append(std::string_view bytes) override {
    if (fd_ < 0) throw fileFailure(name_, EBADF);
    if (reserve_ > 0) makeRoom(bytes.size());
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
      size_ += static_cast<std::uint64_t>(n);
    }
  }

  void truncate(std::uint64_t size) override {
    if (fd_ < 0) throw fileFailure(name_, EBADF);
    // Nothing to cut: the room set aside past the end stays (a cut would
    // give it back to a disk that may be full).
    if (size == size_) return;
    // The file is opened for appending, so the next write lands at the new end.
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) throw fileFailure(name_, errno);
    }
    size_ = size;
    roomEnd_ = 0;  // what was set aside past the end may be gone
  }

  void close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    int error = 0;
    // Room set aside past the end is given back.
    if (roomEnd_ > size_) (void)::ftruncate(fd, static_cast<off_t>(size_));
    // Devices and pipes that cannot be synced (EINVAL, EROFS) are fine.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    // close(2) is never retried on Linux: the descriptor is gone either way.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) throw fileFailure(name_, error);
  }

  const std::string& name() const override { return name_; }

 private:
  // Room set aside ahead of the writes at a time, so that most appends need
  // no call of their own.
  static constexpr std::uint64_t kRoomAhead = 16384;

  // Makes sure the disk has room for `length` more bytes and the reserve
  // behind them, setting aside space past the end of the file
  // (FALLOC_FL_KEEP_SIZE: the file's size does not change). When the disk
  // cannot give it, the append fails as a full disk does, with the reserve
  // still there.
  void makeRoom(std::size_t length) {
    if (!roomWorks_) return;
    const std::uint64_t need = size_ + length + reserve_;
    if (need <= roomEnd_) return;
    std::uint64_t ahead = std::max<std::uint64_t>(need - size_, kRoomAhead);
    for (;;) {
      if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_), static_cast<off_t>(ahead)) == 0) {
        roomEnd_ = size_ + ahead;
        return;
      }
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        if (ahead > need - size_) {
          ahead = need - size_;  // the disk is nearly full: just what is needed
          continue;
        }
        throw fileFailure(name_, errno);
      }
      // The file system cannot set room aside (EOPNOTSUPP and the like):
      // the appends go ahead without it.
      roomWorks_ = false;
      return;
    }
  }

  int fd_;
  std::string name_;
  std::uint64_t size_ = 0;     // the file is created empty (O_TRUNC)
  std::uint64_t reserve_ = 0;  // bytes kept free behind the end
  std::uint64_t roomEnd_ = 0;  // the disk has room up to here
  bool roomWorks_ = true;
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

  std::string keepBackup(std::string_view sjisName) override {
    std::string name;
    // A name without a UTF-8 form cannot exist; create() reports it.
    if (!sjisToUtf8(sjisName, name) || name.empty() || name.find('\0') != std::string::npos) return {};
    struct stat st{};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
    std::string backup = name + ".BAK";
    if (::rename(name.c_str(), backup.c_str()) != 0) throw fileFailure(backup, errno);
    return backup;
  }
};

}  // namespace

std::unique_ptr<FileSystem> makePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace mirudan::platform
