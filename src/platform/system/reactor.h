// The platform's wait: one poll over the tablet's port and every other input
// (keyboard, window events, stop requests, timers), so that while the system
// waits for a record or a typed answer the keyboard and the display keep being
// served and no CPU is used.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mirudan::platform {

class KeyTrap;

class Reactor {
 public:
  // A stop marked in `trap` wakes every wait.
  explicit Reactor(KeyTrap& trap) : trap_(trap) {}

  // Something the wait serves: it names the descriptors it wants watched,
  // handles them when ready, and may ask to be woken after a time.
  class Source {
   public:
    virtual ~Source() = default;
    // Appends the descriptors to watch.
    virtual void addFds(std::vector<pollfd>& fds) = 0;
    // Handles the descriptors it added (in the same order), after a poll.
    virtual void handle(const pollfd* fds, std::size_t count) = 0;
    // Milliseconds until this source wants to run again without an event
    // (-1: no timer). `handle` is called with revents 0 when it expires.
    virtual int timeoutMs() { return -1; }
  };

  void add(Source* source);
  void remove(Source* source);

  // Called before every blocking poll; the display presents the screen here.
  void setBeforeBlock(std::function<void()> hook) { beforeBlock_ = std::move(hook); }

  // Waits until `fd` reports one of `events` or `timeoutMs` passes (-1: no
  // limit), serving every source in the meantime; returns the descriptor's
  // revents, or 0 when the time ran out. Each call blocks at most once, so the
  // caller sees every wake-up and can look at the key trap and the keyboard.
  // With fd -1, waits for any source event or the time limit.
  short waitOnce(int fd, short events, int timeoutMs);

  // Serves whatever is ready without blocking.
  void pump();

  // The key trap whose stops wake the waits; a wait that a device runs
  // outside this reactor honours the stops through it.
  KeyTrap& trap() { return trap_; }

 private:
  short poll(int fd, short events, int timeoutMs);

  KeyTrap& trap_;
  std::vector<Source*> sources_;
  std::vector<pollfd> fds_;
  std::vector<std::size_t> counts_;
  std::function<void()> beforeBlock_;
};

// Milliseconds of a monotonic clock.
std::int64_t monotonicMs();

}  // namespace mirudan::platform
