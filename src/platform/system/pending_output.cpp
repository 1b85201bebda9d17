#include "platform/system/pending_output.h"

#include <atomic>

#include "platform/system/descriptor.h"
#include "platform/system/files.h"

namespace mirudan::platform {

struct PendingSlot {
  std::atomic<int> fd{-1};
  std::atomic<const char*> data{nullptr};
  std::atomic<std::size_t> size{0};
};

namespace {

constexpr int kSlots = 8;
PendingSlot g_pending[kSlots];
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free);

}  // namespace

PendingOutput::PendingOutput(int fd) {
  for (PendingSlot& s : g_pending) {
    int none = -1;
    s.size.store(0);
    if (s.fd.compare_exchange_strong(none, fd)) {
      slot_ = &s;
      break;
    }
  }
}

void PendingOutput::set(std::string_view wholeRecords) {
  if (!slot_) return;
  // The size goes to 0 first, so that the handler never pairs the new
  // bytes with an old size.
  slot_->size.store(0);
  slot_->data.store(wholeRecords.data());
  slot_->size.store(wholeRecords.size());
}

void PendingOutput::clear() {
  if (slot_) slot_->size.store(0);
}

void PendingOutput::release() {
  if (!slot_) return;
  slot_->size.store(0);
  slot_->fd.store(-1);
  slot_ = nullptr;
}

void writePendingOutput() {
  // The slots are taken in the order the files are created: the text file
  // before the DXF file.
  for (PendingSlot& s : g_pending) {
    int fd = s.fd.load();
    std::size_t n = s.size.load();
    const char* data = s.data.load();
    if (fd < 0 || n == 0 || data == nullptr) continue;
    s.size.store(0);
    (void)writeAll(fd, data, n);
  }
}

StopSignalsHeld::StopSignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

StopSignalsHeld::~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace mirudan::platform
