#include "modes/mode_context.h"

#include "modes/take_back.h"

#include <utility>

#include "modes/take_back.h"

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
    digitizer::DigitizerRecord r = taken(got);
    // A press is the next action: the message before it goes. A record with
    // no button (the stream setting sends one every 20 ms) is none.
    if (r.button != 0) console.screen().status().clearEvent();
    return r;
  } catch (const Backspace&) {
    return std::nullopt;
  }
}

digitizer::DigitizerRecord ModeContext::readHoldingTakeBack() {
  if (takeBack == nullptr) return read();
  platform::Keyboard& keys = console.keyboard();
  auto tell = [this, &keys] {
    if (keys.holdsBackspace()) takeBack->sayTakeBackAfterCurve();
  };
  tell();
  showCounts(*this);
  digitizer::LinkRead got = link.read(tell);
  // Step boundary: after each record read.
  trap.boundary();
  return taken(got);
}

void ModeContext::boundary() { trap.boundary(); }

void ModeContext::feature(const platform::FeatureSink::Feature& f) {
  if (features == nullptr) return;
  features->add(f);
  if (takeBack != nullptr) takeBack->featureAdded(platform::FeatureSink::layerOf(f.kind));
}

}  // namespace mirudan::modes
