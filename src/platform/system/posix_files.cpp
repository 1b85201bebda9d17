// The operating system's files: open(2) with O_TRUNC, write(2) per batch of
// whole records, ftruncate(2) to cut back, fsync(2) and close(2) at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "platform/system/files.h"
#include "sjis.h"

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

// The open output files' pending whole records, for the abrupt end. A slot
// is taken when a file is opened and given back when it is closed; the
// signal handler reads the slots, the program writes them.
struct PendingSlot {
  std::atomic<int> fd{-1};
  std::atomic<const char*> data{nullptr};
  std::atomic<std::size_t> size{0};
};
constexpr int kSlots = 8;
PendingSlot g_pending[kSlots];
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free);

// Writes all of the bytes, continuing short writes. Async-signal-safe.
void writeAll(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The stop signals held back while a write and the giving up of its pending
// bytes happen, so that the abrupt end sees either both or neither.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

class PosixFile;
// The open output files, so that one whose disk is full can ask the others
// to give back the room they set aside ahead.
std::vector<PosixFile*> g_open;

class PosixFile : public OutputFile {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    g_open.push_back(this);
    for (PendingSlot& s : g_pending) {
      int none = -1;
      s.size.store(0);
      if (s.fd.compare_exchange_strong(none, fd)) {
        slot_ = &s;
        break;
      }
    }
  }
  ~PosixFile() override {
    std::erase(g_open, this);
    releaseSlot();
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  void keepInReserve(std::uint64_t bytes) override { reserve_ = bytes; }

  std::uint64_t size() const override { return size_; }

  void setPending(std::string_view bytes) override {
    if (!slot_) return;
    // The size goes to 0 first, so that the handler never pairs the new
    // bytes with an old size.
    slot_->size.store(0);
    slot_->data.store(bytes.data());
    slot_->size.store(bytes.size());
  }

  void append(std::string_view bytes) override {
    if (fd_ < 0) throw fileFailure(name_, EBADF);
    if (reserve_ > 0) makeRoom(bytes.size());
    StopSignalsHeld held;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool retried = false;
    // One write in the normal case; a short write is continued with the rest.
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        int error = errno;
        if (isFull(error) && !retried && othersGiveBackRoom(left)) {
          retried = true;
          continue;
        }
        if (slot_) slot_->size.store(0);
        throw fileFailure(name_, error);
      }
      if (n == 0) {
        if (slot_) slot_->size.store(0);
        throw fileFailure(name_, EIO);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
      size_ += static_cast<std::uint64_t>(n);
    }
    if (slot_) slot_->size.store(0);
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
    roomEnd_ = size;  // what was set aside past the end is gone with the cut
    // The reserve is set aside again at once behind the new end, so that a
    // disk that fills up after the cut still takes the bytes it is kept for.
    // When the disk cannot give it now, the next append asks again and fails
    // as a full disk does.
    if (reserve_ > 0 && roomWorks_ &&
        ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_), static_cast<off_t>(reserve_)) == 0) {
      roomEnd_ = size_ + reserve_;
    }
  }

  void close() override {
    if (fd_ < 0) return;
    releaseSlot();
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

  std::uint64_t blockSize() const override {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : 0;
  }

 private:
  void releaseSlot() {
    if (!slot_) return;
    slot_->size.store(0);
    slot_->fd.store(-1);
    slot_ = nullptr;
  }

  static bool isFull(int error) { return error == ENOSPC || error == EDQUOT; }

  // Room set aside ahead of the writes, so that most appends need no call of
  // their own: at most this much, and at most a sixteenth of what the disk
  // has free, so that near a full disk only what is needed is kept.
  static constexpr std::uint64_t kMostAhead = std::uint64_t{1} << 20;

  // Gives back what this file set aside beyond the reserve behind its end.
  // True when there was some.
  bool giveBackAhead() {
    if (fd_ < 0 || roomEnd_ <= size_ + reserve_) return false;
    // A cut to the file's own size frees the blocks set aside past it.
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) return false;
    roomEnd_ = size_;
    if (reserve_ > 0 &&
        ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_), static_cast<off_t>(reserve_)) == 0) {
      roomEnd_ = size_ + reserve_;
    }
    return true;
  }

  // After a full disk's refusal of `length` bytes: when the disk really is
  // short of them, the other files give back what they set aside ahead.
  // True when that freed some, so that the refused step can be tried again.
  bool othersGiveBackRoom(std::uint64_t length) {
    struct statvfs vfs {};
    if (::fstatvfs(fd_, &vfs) == 0 && static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize >= length + 65536) {
      return false;  // the disk has room: the refusal has another cause
    }
    bool any = false;
    for (PosixFile* f : g_open) {
      if (f != this && f->giveBackAhead()) any = true;
    }
    return any;
  }

  // Makes sure the disk has room for `length` more bytes and the reserve
  // behind them, setting aside space past the end of the file
  // (FALLOC_FL_KEEP_SIZE: the file's size does not change). When the disk
  // is nearly full only what is needed is set aside, and the other output
  // file gives back what it set aside ahead, so that a disk with room is
  // never refused. When the disk cannot give it, the append fails as a
  // full disk does, with the reserve still there.
  void makeRoom(std::size_t length) {
    if (!roomWorks_) return;
    const std::uint64_t need = size_ + length + reserve_;
    if (need <= roomEnd_) return;
    std::uint64_t end = need;
    struct statvfs vfs {};
    if (::fstatvfs(fd_, &vfs) == 0) {
      const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
      end = std::max(need, size_ + length + std::min(kMostAhead, free / 16));
    }
    bool retried = false;
    for (;;) {
      if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_), static_cast<off_t>(end - size_)) ==
          0) {
        roomEnd_ = end;
        return;
      }
      const int error = errno;
      if (error == EINTR) continue;
      if (isFull(error) || error == EFBIG) {
        if (end > need) {
          end = need;  // just what is needed
          continue;
        }
        if (isFull(error) && !retried && othersGiveBackRoom(need - size_)) {
          retried = true;
          continue;
        }
        throw fileFailure(name_, error);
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
  PendingSlot* slot_ = nullptr;
};

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(KeyTrap& trap) : trap_(trap) {}

  std::unique_ptr<OutputFile> create(std::string_view sjisName) override {
    std::string name;
    if (!sjis::toUtf8(sjisName, name)) throw fileFailure(printable(sjisName), EILSEQ);
    // A NUL byte would silently cut the name short.
    if (name.empty() || name.find('\0') != std::string::npos) {
      throw fileFailure(printable(sjisName), EINVAL);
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
    return std::make_unique<PosixFile>(fd, std::move(name));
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

void writePendingOutput() {
  // The slots are taken in the order the files are created: the text file
  // before the DXF file.
  for (PendingSlot& s : g_pending) {
    int fd = s.fd.load();
    std::size_t n = s.size.load();
    const char* data = s.data.load();
    if (fd < 0 || n == 0 || data == nullptr) continue;
    s.size.store(0);
    writeAll(fd, data, n);
  }
}

int readWholeFile(const std::string& path, std::string& out, std::size_t limit) {
  out.clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      ::close(fd);
      return EFBIG;
    }
  }
  ::close(fd);
  return 0;
}

}  // namespace mirudan::platform
