#include "modes/mode_context.h"

#include <utility>

namespace mirudan::modes {

namespace {

// The status line below the screen counts what reached the file so far.
void showCounts(ModeContext& ctx) { ctx.console.screen().status().setCounts(ctx.dxf.counts()); }

// The record read, or the end of the run when the input has ended.
digitizer::DigitizerRecord taken(digitizer::LinkRead& got) {
  if (got.endOfInput()) throw InputEnded{};
  return std::move(got.record);
}

}  // namespace

digitizer::DigitizerRecord ModeContext::read() {
  showCounts(*this);
  digitizer::LinkRead got = link.read();
  // Step boundary: after each record read.
  trap.boundary();
  return taken(got);
}

std::optional<digitizer::DigitizerRecord> ModeContext::readOrTakeBack() {
  if (takeBack == nullptr) return read();
  platform::Keyboard& keys = console.keyboard();
  if (keys.takeBackspace()) return std::nullopt;
  showCounts(*this);
  // The wait is left from its wake-up when BACKSPACE has come; the link
  // keeps what it has received of the next record.
  struct Backspace {};
  try {
    digitizer::LinkRead got = link.read([&keys] {
      if (keys.takeBackspace()) throw Backspace{};
    });
    trap.boundary();
    return taken(got);
  } catch (const Backspace&) {
    return std::nullopt;
  }
}

void ModeContext::boundary() { trap.boundary(); }

}  // namespace mirudan::modes
