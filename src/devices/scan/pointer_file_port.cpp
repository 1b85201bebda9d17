/*
 * Replays pointer events through the tablet engine on a clock that moves only when receive finds
 * no output waiting. Each step takes either the engine's next timeout or the next event, whichever
 * comes first, and the bytes made are handed out in pieces.
 */
#include "devices/scan/pointer_file_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system/descriptor.h"

namespace mirudan::platform {

PointerFilePort::PointerFilePort(std::vector<PointerEvent> events, const SheetMapping& mapping,
                                 std::unique_ptr<PointerRecorder> recorder)
    : events_(std::move(events)),
      cursor_(mapping),
      engine_("SC", TabletEngine::Resolution::Thousandths),
      recorder_(std::move(recorder)) {}

void PointerFilePort::send(std::string_view bytes) { engine_.takeCommandBytes(bytes, clockMs_); }

std::size_t PointerFilePort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  if (onWake) onWake();
  // A step may produce no bytes, so steps repeat until some appear or the events end.
  while (output_.empty()) {
    if (!advance()) return 0;
    output_ += engine_.takeOutput();
  }
  const std::size_t n = std::min(cap, output_.size());
  std::memcpy(buffer, output_.data(), n);
  output_.erase(0, n);
  return n;
}

bool PointerFilePort::advance() {
  if (next_ >= events_.size()) return false;
  const PointerEvent& e = events_[next_];
  const int due = engine_.timeoutMs(clockMs_);
  // Strictly less, so on a tie the event goes first: at clock 100 with 20 due, an event at 120 is
  // applied before the tick at 120 below.
  if (due >= 0 && clockMs_ + due < e.ms) {
    clockMs_ += due;
    engine_.tick(clockMs_);
    return true;
  }
  clockMs_ = std::max(clockMs_, e.ms);
  if (recorder_) recorder_->record(e.ms, e.u, e.v, e.buttons);
  cursor_.update(engine_, e.u, e.v, e.buttons);
  ++next_;
  engine_.tick(clockMs_);
  return true;
}

std::optional<std::vector<PointerEvent>> readPointerFile(const std::string& path, std::string& why) {
  // A pointer file of some hours of tracing is a few tens of megabytes.
  const Result<std::string> text = readWholeFile(path, std::size_t{256} << 20);
  if (!text) {
    why = std::strerror(text.failure().error);
    return std::nullopt;
  }
  return parsePointerText(*text, why);
}

}  // namespace mirudan::platform
