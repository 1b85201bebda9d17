/*
 * Queues typed keys in order for readers that take the front one or pick out a BACKSPACE, with one
 * filter in push() for the digitizing phase, while F10 goes to the key trap and F12 to a handler.
 */
#include "platform/console/keyboard.h"

#include "platform/system/key_trap.h"

namespace mirudan::platform {

void Keyboard::pushCharacter(std::string_view sjis) {
  // Longer input would overrun Key::bytes; what is refused here is not counted as typed.
  if (sjis.empty() || sjis.size() > 2) return;
  Key k;
  k.kind = Key::Character;
  k.length = static_cast<std::uint8_t>(sjis.size());
  for (std::size_t i = 0; i < sjis.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(sjis[i]);
  push(k);
}

void Keyboard::pushReturn() {
  Key k;
  k.kind = Key::Return;
  push(k);
}

void Keyboard::pushBackspace() {
  Key k;
  k.kind = Key::Backspace;
  push(k);
}

void Keyboard::push(const Key& key) {
  ++typed_;
  // With 32 BACKSPACEs held, a 33rd is counted but not queued.
  if (digitizing_ && (key.kind != Key::Backspace || keys_.size() >= kMaxHeld)) return;
  keys_.push_back(key);
}

void Keyboard::digitizing() {
  digitizing_ = true;
  std::deque<Key> kept;
  for (const Key& k : keys_) {
    // Same rule as in push(): a queue of Character, BACKSPACE, RETURN keeps just the BACKSPACE.
    if (k.kind == Key::Backspace && kept.size() < kMaxHeld) kept.push_back(k);
  }
  keys_.swap(kept);
}

void Keyboard::pushUnheld() {
  Key k;
  k.kind = Key::Unheld;
  push(k);
}

void Keyboard::pressF10() {
  ++typed_;
  // F10 again, while the run waits to honour the first one (a tablet that
  // sends nothing): the run ends at once, as a closed window ends it.
  if (trap_.endKeyMarked()) {
    trap_.markStop(0);
    return;
  }
  trap_.markEndKey();
}

void Keyboard::pressF12() {
  // Calling an empty std::function would throw.
  if (snapshot_) snapshot_();
}

bool Keyboard::pop(Key& key) {
  if (keys_.empty()) return false;
  key = keys_.front();
  keys_.pop_front();
  return true;
}

bool Keyboard::holdsBackspace() const {
  for (const Key& k : keys_) {
    if (k.kind == Key::Backspace) return true;
  }
  return false;
}

bool Keyboard::takeBackspace() {
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (it->kind == Key::Backspace) {
      // erase() invalidates the iterator, so the search ends here.
      keys_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace mirudan::platform
