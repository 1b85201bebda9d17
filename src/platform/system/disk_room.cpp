#include "platform/system/disk_room.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace mirudan::platform {

namespace {

// The open output files' rooms, so that one whose disk is full can ask the
// others to give back the room they set aside ahead.
std::vector<DiskRoom*> g_open;

// Room set aside ahead of the writes: at most this much, and at most a
// sixteenth of what the disk has free, so that near a full disk only what
// is needed is kept.
constexpr std::uint64_t kMostAhead = std::uint64_t{1} << 20;

}  // namespace

DiskRoom::DiskRoom(int fd, const std::uint64_t& size) : fd_(fd), size_(size) { g_open.push_back(this); }

bool DiskRoom::isFull(int error) { return error == ENOSPC || error == EDQUOT; }

void DiskRoom::forget() {
  std::erase(g_open, this);
  fd_ = -1;
}

void DiskRoom::close() {
  if (fd_ < 0) return;
  if (roomEnd_ > size_) (void)::ftruncate(fd_, static_cast<off_t>(size_));
  forget();
}

void DiskRoom::cut() {
  roomEnd_ = size_;
  // Set aside again at once, so that a disk that fills up after the cut
  // still takes the bytes the reserve is kept for. When the disk cannot give
  // it now, the next append asks again and fails as a full disk does.
  if (reserve_ > 0 && roomWorks_ &&
      ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_), static_cast<off_t>(reserve_)) == 0) {
    roomEnd_ = size_ + reserve_;
  }
}

// Gives back what this file set aside beyond the reserve behind its end.
// True when there was some.
bool DiskRoom::giveBackAhead() {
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

bool DiskRoom::othersGiveBackRoom(std::uint64_t length) {
  struct statvfs vfs {};
  if (::fstatvfs(fd_, &vfs) == 0 && static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize >= length + 65536) {
    return false;  // the disk has room: the refusal has another cause
  }
  bool any = false;
  for (DiskRoom* r : g_open) {
    if (r != this && r->giveBackAhead()) any = true;
  }
  return any;
}

// Room is set aside past the end of the file (FALLOC_FL_KEEP_SIZE: the
// file's size does not change). When the disk is nearly full only what is
// needed is set aside, and the other output file gives back what it set
// aside ahead, so that a disk with room is never refused.
int DiskRoom::makeRoom(std::size_t length) {
  if (reserve_ == 0 || !roomWorks_) return 0;
  const std::uint64_t need = size_ + length + reserve_;
  if (need <= roomEnd_) return 0;
  std::uint64_t end = need;
  struct statvfs vfs {};
  if (::fstatvfs(fd_, &vfs) == 0) {
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    end = std::max(need, size_ + length + std::min(kMostAhead, free / 16));
  }
  bool retried = false;
  for (;;) {
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_), static_cast<off_t>(end - size_)) == 0) {
      roomEnd_ = end;
      return 0;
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
      return error;
    }
    // The file system cannot set room aside (EOPNOTSUPP and the like): the
    // appends go ahead without it.
    roomWorks_ = false;
    return 0;
  }
}

}  // namespace mirudan::platform
