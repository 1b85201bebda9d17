#include "platform/system/reactor.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/system/key_trap.h"

namespace mirudan::platform {

std::int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Reactor::add(Source* source) { sources_.push_back(source); }

void Reactor::remove(Source* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

short Reactor::waitOnce(int fd, short events, int timeoutMs) {
  if (beforeBlock_) beforeBlock_();
  return poll(fd, events, timeoutMs);
}

void Reactor::pump() { poll(-1, 0, 0); }

short Reactor::poll(int fd, short events, int timeoutMs) {
  fds_.clear();
  counts_.clear();
  // Slot 0: the stop requests' wake-up pipe; slot 1: the caller's descriptor.
  fds_.push_back(pollfd{trap_.wakeFd(), POLLIN, 0});
  fds_.push_back(pollfd{fd, events, 0});
  int timeout = timeoutMs;
  for (Source* s : sources_) {
    std::size_t before = fds_.size();
    s->addFds(fds_);
    counts_.push_back(fds_.size() - before);
    int t = s->timeoutMs();
    if (t >= 0 && (timeout < 0 || t < timeout)) timeout = t;
  }
  int n;
  do {
    n = ::poll(fds_.data(), fds_.size(), timeout);
  } while (n < 0 && errno == EINTR && !trap_.stopMarked());
  if (n < 0) {
    for (auto& p : fds_) p.revents = 0;
  }
  if (fds_[0].revents) trap_.drainWake();
  // Sources are served in the order they were added; a source may not add or
  // remove sources while it is served.
  std::size_t at = 2;
  std::vector<Source*> serve = sources_;
  for (std::size_t i = 0; i < serve.size(); ++i) {
    serve[i]->handle(fds_.data() + at, counts_[i]);
    at += counts_[i];
  }
  return fds_[1].revents;
}

}  // namespace mirudan::platform
