/*
 * Sends commands as text plus CR and turns the port's byte stream into records. read() feeds
 * buffered bytes to the parser, maps a finished record through the sheet calibration if one is
 * set, and goes back to the port only when the buffer is used up. Bytes behind a returned record
 * wait in the buffer for the next call.
 */
#include "digitizer/digitizer_link.h"

#include <string>

namespace mirudan::digitizer {

void DigitizerLink::send(std::string_view command) {
  std::string bytes;
  bytes.reserve(command.size() + 1);
  bytes.append(command);
  bytes.push_back('\r');
  port_->send(bytes);
}

LinkRead DigitizerLink::read(const std::function<void()>& onWake) {
  LinkRead got;
  for (;;) {
    if (begin_ < end_) {
      bool complete = false;
      begin_ += parser_.feed(std::string_view(buffer_ + begin_, end_ - begin_), got.record, complete);
      if (complete) {
        const RecordProblem problem = sheet_ ? sheet_->map(got.record) : RecordProblem::None;
        if (problem == RecordProblem::None) return got;
        if (refused_) refused_(problem);
        continue;
      }
    }
    // A record cut off here lives on in parser_, so the buffer may be overwritten.
    begin_ = end_ = 0;
    if (beforeReceive_ && !port_->holdsBytes()) beforeReceive_();
    std::size_t n = port_->receive(buffer_, kReceiveBuffer, [this, &onWake] {
      trap_.waitBoundary();
      if (onWake) onWake();
    });
    if (n == 0) {
      got.kind = LinkRead::Kind::EndOfInput;
      return got;
    }
    end_ = n;
  }
}

void DigitizerLink::close() {
  if (port_) port_->close();
}

}  // namespace mirudan::digitizer
