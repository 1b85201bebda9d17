// The tablet's port as the status line sees it: while a record is awaited
// it tells the waits that are otherwise silent, "F10: ends at the next
// tablet record" once the end key waits for a record, and "waiting for the
// tablet on PATH: nothing received yet" until the first byte has come from a
// tablet that has been sent its set-up commands. Bytes pass unchanged.
#pragma once

#include <memory>
#include <string>

#include "platform/port/port.h"
#include "platform/screen/status_line.h"
#include "platform/system/key_trap.h"

namespace mirudan::platform {

class StatusPort : public Port {
 public:
  // `name` is the tablet as the setting names it (UTF-8); empty for a tablet
  // whose silence says nothing (the built-in one waits for the mouse).
  // `trap` tells whether the end key waits for a record.
  StatusPort(std::unique_ptr<Port> port, StatusLine& status, std::string name, const KeyTrap& trap);

  void send(std::string_view bytes) override { port_->send(bytes); }
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override;
  bool holdsBytes() const override { return port_->holdsBytes(); }
  void close() override { port_->close(); }

 private:
  void showEndWait();

  std::unique_ptr<Port> port_;
  StatusLine& status_;
  const KeyTrap& trap_;
  std::string quiet_;  // the quiet-port event, Shift JIS ("" when not shown)
  bool heard_ = false;  // a byte has come from the tablet
  bool endShown_ = false;
};

}  // namespace mirudan::platform
