// The operating system's files: open(2) with O_TRUNC, write(2) per batch of
// whole records, ftruncate(2) to cut back, fsync(2) and close(2) at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system/descriptor.h"
#include "platform/system/disk_room.h"
#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "platform/system/files.h"
#include "platform/system/pending_output.h"
#include "sjis.h"

namespace mirudan::platform {

namespace {

class PosixFile : public OutputFile {
 public:
  PosixFile(Descriptor fd, std::string name)
      : fd_(std::move(fd)), name_(std::move(name)), pending_(fd_.get()), room_(fd_.get(), size_) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  void keepInReserve(std::uint64_t bytes) override { room_.keepInReserve(bytes); }

  std::uint64_t size() const override { return size_; }

  void setPending(std::string_view bytes) override { pending_.set(bytes); }

  void append(std::string_view bytes) override {
    if (!fd_.open()) throw fileFailure(name_, EBADF);
    if (const int error = room_.makeRoom(bytes.size()); error != 0) throw fileFailure(name_, error);
    StopSignalsHeld held;
    // One write in the normal case; a short write is continued with the
    // rest. A full disk's refusal is tried once more when the other files
    // could give back room they set aside ahead.
    std::size_t written = 0;
    int error = writeAll(fd_.get(), bytes, &written);
    size_ += written;
    if (DiskRoom::isFull(error) && room_.othersGiveBackRoom(bytes.size() - written)) {
      bytes.remove_prefix(written);
      error = writeAll(fd_.get(), bytes, &written);
      size_ += written;
    }
    pending_.clear();
    if (error != 0) throw fileFailure(name_, error);
  }

  void truncate(std::uint64_t size) override {
    if (!fd_.open()) throw fileFailure(name_, EBADF);
    // Nothing to cut: the room set aside past the end stays (a cut would
    // give it back to a disk that may be full).
    if (size == size_) return;
    // The file is opened for appending, so the next write lands at the new end.
    while (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) throw fileFailure(name_, errno);
    }
    size_ = size;
    room_.cut();
  }

  void close() override {
    if (!fd_.open()) return;
    pending_.release();
    room_.close();
    int error = 0;
    // Devices and pipes that cannot be synced (EINVAL, EROFS) are fine.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    const int closeError = fd_.close();
    if (error == 0) error = closeError;
    if (error != 0) throw fileFailure(name_, error);
  }

  const std::string& name() const override { return name_; }

  std::uint64_t blockSize() const override {
    struct stat st {};
    return fd_.open() && ::fstat(fd_.get(), &st) == 0 && st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize)
                                                                          : 0;
  }

 private:
  Descriptor fd_;
  std::string name_;
  std::uint64_t size_ = 0;  // the file is created empty (O_TRUNC)
  PendingOutput pending_;
  DiskRoom room_;
};

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(KeyTrap& trap) : trap_(trap) {}

  std::unique_ptr<OutputFile> create(std::string_view sjisName) override {
    std::string name;
    if (!sjis::toUtf8(sjisName, name)) throw fileFailure(escapeUnprintable(sjisName), EILSEQ);
    // A NUL byte would silently cut the name short.
    if (name.empty() || name.find('\0') != std::string::npos) {
      throw fileFailure(escapeUnprintable(sjisName), EINVAL);
    }
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY,
                  0666);
      // A FIFO without a reader keeps the open waiting: a stop ends that
      // wait, any other signal does not.
      if (fd < 0 && errno == EINTR) trap_.waitBoundary();
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw fileFailure(name, errno);
    return std::make_unique<PosixFile>(Descriptor(fd), std::move(name));
  }

  void checkBackup(std::string_view sjisName) override {
    std::string name;
    if (!sjis::toUtf8(sjisName, name) || name.empty() || name.find('\0') != std::string::npos) return;
    struct stat st{};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    const std::string backup = name + ".BAK";
    // A file is never renamed onto a folder.
    if (::lstat(backup.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw fileFailure(backup, EISDIR);
  }

  std::string keepBackup(std::string_view sjisName) override {
    std::string name;
    // A name without a UTF-8 form cannot exist; create() reports it.
    if (!sjis::toUtf8(sjisName, name) || name.empty() || name.find('\0') != std::string::npos) return {};
    struct stat st{};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
    std::string backup = name + ".BAK";
    if (::rename(name.c_str(), backup.c_str()) != 0) throw fileFailure(backup, errno);
    return backup;
  }

 private:
  KeyTrap& trap_;
};

}  // namespace

std::unique_ptr<FileSystem> makePosixFileSystem(KeyTrap& trap) { return std::make_unique<PosixFileSystem>(trap); }

}  // namespace mirudan::platform
