/*
 * Passes reads through to another port and keeps the status line telling what the wait is about: a
 * quiet notice until the first bytes arrive, or an end notice once F10 is marked.
 */
#include "platform/display/status_port.h"

#include "platform/system/key_trap.h"
#include "texts.h"
#include "sjis.h"

namespace mirudan::platform {

namespace {

// The name in Shift JIS; a character without a Shift JIS form shows as '?'.
std::string sjisName(const std::string& utf8) {
  std::string out;
  if (sjis::fromUtf8(utf8, out)) return out;
  out.clear();
  // Each byte from 0x80 up gives one '?', so a three-byte character gives three.
  for (unsigned char c : utf8) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

StatusPort::StatusPort(std::unique_ptr<Port> port, StatusLine& status, std::string name)
    : port_(std::move(port)), status_(status) {
  if (!name.empty()) quiet_ = texts().event_quiet_before + sjisName(name) + texts().event_quiet_after;
}

void StatusPort::showEndWait() {
  if (endShown_ || !KeyTrap::endKeyMarked()) return;
  endShown_ = true;
  status_.setEvent(texts().event_end_waits);
}

std::size_t StatusPort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  if (!heard_ && !quiet_.empty() && !endShown_) status_.setEvent(quiet_);
  showEndWait();
  const std::size_t n = port_->receive(buffer, cap, [&] {
    // Checked at each wake-up too, as F10 can be marked during the wait.
    showEndWait();
    if (onWake) onWake();
  });
  if (n > 0 && !heard_) {
    heard_ = true;
    // Another event may have replaced the notice meanwhile; that one stays.
    if (!quiet_.empty() && status_.event() == quiet_) status_.clearEvent();
  }
  return n;
}

}  // namespace mirudan::platform
