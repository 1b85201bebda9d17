// A file descriptor the holder closes, and whole writes and reads on any
// descriptor that go on past short transfers and interrupting signals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system/result.h"

namespace mirudan::platform {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held (its error unseen) and holds `fd`.
  void reset(int fd = -1);
  // Closes the one held. Returns 0 or the errno; a close a signal
  // interrupted counts as done (Linux releases the descriptor either way,
  // so it is never retried).
  int close();

 private:
  int fd_ = -1;
};

// Writes all `size` bytes, continuing short writes and writes a signal
// interrupted; a descriptor that takes nothing for now (EAGAIN) is waited
// for. Returns 0, or the errno of the write that failed (EIO for one that
// took nothing). `written`, when given, counts the bytes that went out.
// Async-signal-safe.
int writeAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr) noexcept;
inline int writeAll(int fd, std::string_view bytes, std::size_t* written = nullptr) noexcept {
  return writeAll(fd, bytes.data(), bytes.size(), written);
}

// Reads until `size` bytes have come or the end of the file, continuing
// reads a signal interrupted. Returns 0 or the errno of the read that
// failed; `got` counts the bytes read. Async-signal-safe.
int readAll(int fd, void* buffer, std::size_t size, std::size_t& got) noexcept;

// The whole of a regular file (path in UTF-8) of at most `limit` bytes. The
// failure's errno is EISDIR for a folder, EINVAL for another file that is
// not regular (a FIFO is refused at once, never waited for), EFBIG past the
// limit.
Result<std::string> readWholeFile(const std::string& path, std::size_t limit = std::string::npos);

}  // namespace mirudan::platform
