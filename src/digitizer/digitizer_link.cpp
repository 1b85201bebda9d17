#include "digitizer/digitizer_link.h"

#include <string>

#include "platform/system/key_trap.h"

namespace mirudan::digitizer {

void DigitizerLink::send(std::string_view command) {
  std::string bytes;
  bytes.reserve(command.size() + 1);
  bytes.append(command);
  bytes.push_back('\r');
  port_->send(bytes);
}

DigitizerRecord DigitizerLink::read(const std::function<void()>& onWake) {
  DigitizerRecord record;
  for (;;) {
    if (begin_ < end_) {
      bool complete = false;
      begin_ += parser_.feed(std::string_view(buffer_ + begin_, end_ - begin_), record, complete);
      if (complete) {
        if (sheet_) sheet_->map(record);
        return record;
      }
    }
    begin_ = end_ = 0;
    if (beforeReceive_ && !port_->holdsBytes()) beforeReceive_();
    std::size_t n = port_->receive(buffer_, kReceiveBuffer, onWake);
    if (n == 0) {
      // The end of a replay: as if F10 had been pressed while this record
      // was awaited.
      platform::KeyTrap::markEndKey();
      throw platform::EndRequested{};
    }
    end_ = n;
  }
}

void DigitizerLink::close() {
  if (port_) port_->close();
}

}  // namespace mirudan::digitizer
