/*
 * Turns pointer positions and held buttons into moves, presses and releases on a tablet engine.
 * Each input to ScanTablet changes its state and then runs changed, which records the raw pointer,
 * passes it through ScanCursor, where snapping may shift it, and flushes.
 */
#include "devices/scan/scan_tablet.h"

#include <optional>

#include "platform/system/reactor.h"

namespace mirudan::platform {

void ScanCursor::update(TabletEngine& engine, double u, double v, unsigned buttons) {
  u = pointerResolution(u);
  v = pointerResolution(v);
  // Decided before snapping, so a shifted position cannot change whether a press counts.
  const bool onSheet = mapping_.onSheet(u, v);
  if (snap_ && snap_->on()) {
    // The buttons that go down on the sheet now, and those the engine holds
    // after this update.
    unsigned pressing = 0;
    for (unsigned i = 0; i < kPointerButtons; ++i) {
      const unsigned bit = 1u << i;
      if ((buttons & bit) && !(down_ & bit) && onSheet) pressing |= bit;
    }
    // A button pressed off the scan and dragged onto it is in down_ but not in pressed_, so it
    // starts no stroke.
    const unsigned held = buttons & (pressed_ | pressing);
    std::optional<snap::ScanPoint> at;
    if (engine.setting() == TabletEngine::Setting::Stream) {
      if (held) {
        at = snap_->stream({u, v});
      } else {
        snap_->endStroke();
      }
    } else if (pressing) {
      at = snap_->press({u, v});
    }
    if (at) {
      u = pointerResolution(at->u);
      v = pointerResolution(at->v);
    }
  }
  // Moving before the buttons makes a press take place at the new position.
  engine.moveTo(mapping_.unitsX(u), mapping_.unitsY(v));
  for (unsigned i = 0; i < kPointerButtons; ++i) {
    const unsigned bit = 1u << i;
    const bool down = (buttons & bit) != 0;
    const bool wasDown = (down_ & bit) != 0;
    if (down && !wasDown && onSheet) {
      pressed_ |= bit;
      engine.press(static_cast<int>(i), static_cast<int>(i) + 1);  // Z is code 1, button 3 code 4
    } else if (!down && (pressed_ & bit)) {
      // A release is passed on wherever the pointer is, so a button let go off the scan does not
      // stay held in the engine.
      pressed_ &= ~bit;
      engine.release(static_cast<int>(i));
    }
  }
  down_ = buttons;
}

ScanTablet::ScanTablet(Reactor& reactor, const SheetMapping& mapping)
    : ProtocolTablet(reactor, "scan tablet", "SC", TabletEngine::Resolution::Thousandths), cursor_(mapping) {}

unsigned ScanTablet::buttons() const {
  using S = ButtonSource;
  auto is = [this](S s) { return held_[static_cast<std::size_t>(s)]; };
  unsigned bits = 0;
  // Z stays held until both the mouse button and the key are up.
  if (is(S::Mouse) || is(S::KeyZ)) bits |= kButtonZ;
  if (is(S::Key1)) bits |= kButton1;
  if (is(S::Key2)) bits |= kButton2;
  if (is(S::Key3)) bits |= kButton3;
  return bits;
}

void ScanTablet::pointerAt(double u, double v) {
  u_ = u;
  v_ = v;
  changed();
}

void ScanTablet::press(ButtonSource source) {
  held_[static_cast<std::size_t>(source)] = true;
  changed();
}

void ScanTablet::release(ButtonSource source) {
  held_[static_cast<std::size_t>(source)] = false;
  changed();
}

void ScanTablet::changed() {
  if (recorder_) recorder_->record(monotonicMs(), u_, v_, buttons());
  cursor_.update(engine_, u_, v_, buttons());
  flush();
}

}  // namespace mirudan::platform
