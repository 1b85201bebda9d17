#include "modes/mode_context.h"

#include "platform/system/key_trap.h"

namespace mirudan::modes {

namespace {

// The status line below the screen counts what reached the file so far.
void showCounts(ModeContext& ctx) { ctx.console.screen().status().setCounts(ctx.dxf.counts()); }

}  // namespace

digitizer::DigitizerRecord ModeContext::read() {
  showCounts(*this);
  digitizer::DigitizerRecord r = link.read([] { platform::KeyTrap::waitBoundary(); });
  // Step boundary: after each record read.
  platform::KeyTrap::boundary();
  return r;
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
    digitizer::DigitizerRecord r = link.read([&keys] {
      platform::KeyTrap::waitBoundary();
      if (keys.takeBackspace()) throw Backspace{};
    });
    platform::KeyTrap::boundary();
    return r;
  } catch (const Backspace&) {
    return std::nullopt;
  }
}

void ModeContext::boundary() { platform::KeyTrap::boundary(); }

}  // namespace mirudan::modes
