// The room an output file keeps on the disk: the reserve behind its end
// that is there for the bytes still to come when the disk fills up (the
// drawing's trailer), and what is set aside ahead of the writes so that
// most appends need no call of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirudan::platform {

class DiskRoom {
 public:
  // For the file open on `fd`, whose size is `size` (kept by the file).
  DiskRoom(int fd, const std::uint64_t& size);
  ~DiskRoom() { forget(); }
  DiskRoom(const DiskRoom&) = delete;
  DiskRoom& operator=(const DiskRoom&) = delete;

  // The bytes kept free behind the end; 0 gives the room up.
  void keepInReserve(std::uint64_t bytes) { reserve_ = bytes; }

  // Before `length` bytes are appended: makes sure the disk has room for
  // them and the reserve behind them. Returns 0, or the errno of the full
  // disk that cannot give it (the reserve is still there).
  int makeRoom(std::size_t length);

  // After a full disk's refusal of `length` bytes: when the disk really is
  // short of them, the other files give back what they set aside ahead.
  // True when that freed some, so that the refused step can be tried again.
  bool othersGiveBackRoom(std::uint64_t length);

  // After the file was cut back: what was set aside past the old end went
  // with the cut, and the reserve is set aside again behind the new end.
  void cut();

  // Before the file is closed: the room set aside past the end is given
  // back.
  void close();

  static bool isFull(int error);

 private:
  bool giveBackAhead();
  // Out of the list of open files' rooms.
  void forget();

  int fd_;
  const std::uint64_t& size_;
  std::uint64_t reserve_ = 0;  // bytes kept free behind the end
  std::uint64_t roomEnd_ = 0;  // the disk has room up to here
  bool roomWorks_ = true;
};

}  // namespace mirudan::platform
