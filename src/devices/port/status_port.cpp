#include "devices/port/status_port.h"

#include "platform/system/key_trap.h"
#include "texts.h"
#include "sjis.h"

namespace mirudan::platform {

StatusPort::StatusPort(std::unique_ptr<Port> port, StatusLine& status, std::string name, const KeyTrap& trap)
    : port_(std::move(port)), status_(status), trap_(trap) {
  if (!name.empty()) quiet_ = texts().event_quiet_before + sjis::fromUtf8Shown(name) + texts().event_quiet_after;
}

void StatusPort::showEndWait() {
  if (endShown_ || !trap_.endKeyMarked()) return;
  endShown_ = true;
  // A chain in progress is not written at the end: how many points, and that
  // button 1 or 2 would make them a line. A second F10 ends the run at once.
  const Texts& t = texts();
  const int open = status_.openChain();
  const std::string first = open > 0 ? t.event_end_chain_before + std::to_string(open) + t.event_end_chain_after
                                     : t.event_end_waits;
  status_.setEvent(first + t.event_end_again);
}

std::size_t StatusPort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  if (!heard_ && !quiet_.empty() && !endShown_) status_.setEvent(quiet_);
  showEndWait();
  const std::size_t n = port_->receive(buffer, cap, [&] {
    showEndWait();
    if (onWake) onWake();
  });
  if (n > 0 && !heard_) {
    heard_ = true;
    if (!quiet_.empty() && status_.event() == quiet_) status_.clearEvent();
  }
  return n;
}

}  // namespace mirudan::platform
