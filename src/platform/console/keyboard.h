// Keys as the system receives them, whichever display produced them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace mirudan::platform {

struct Key {
  // Unheld: a character was typed that Shift JIS cannot hold; it is not
  // taken, and the answer it was typed into is refused.
  enum Kind : std::uint8_t { Character, Return, Backspace, Unheld };
  Kind kind = Character;
  // For Character: one Shift JIS character, one or two bytes.
  std::uint8_t bytes[2] = {0, 0};
  std::uint8_t length = 0;
};

class KeyTrap;

// The queue between the displays' keyboard input and the line editor (the
// terminal's bytes become keys in devices/console/key_decoder.h). F10 is
// taken out of the input at once and marked in the key trap; F12 asks the
// display for a snapshot at once. Neither is ever queued.
class Keyboard {
 public:
  explicit Keyboard(KeyTrap& trap) : trap_(trap) {}

  void pushCharacter(std::string_view sjis);  // one character, 1 or 2 bytes
  void pushReturn();
  void pushBackspace();
  void pushUnheld();  // a typed character without a Shift JIS form
  void pressF10();
  void pressF12();

  // No more keys will come (the end of a standard input that is not a
  // terminal). During the dialogue this counts as RETURN on an empty line.
  void endOfInput() { ended_ = true; }
  bool ended() const { return ended_; }

  // The digitizing phase has begun: the line editor takes no more answers,
  // so from now on only the key that can still be taken is kept (BACKSPACE,
  // which takes back a step, at most kMaxHeld of them); every other key is
  // dropped as it comes, and so is everything else still queued, so that
  // RETURNs typed out of habit can never crowd out a later BACKSPACE. F10 and
  // F12 are taken at once as always. However much is typed, the queue stays
  // this small.
  void digitizing();
  static constexpr std::size_t kMaxHeld = 32;

  bool pop(Key& key);
  // Takes the oldest BACKSPACE out of the queue and leaves the other keys as
  // they are; false when none is queued. The digitizing phase takes back a
  // step with it.
  bool takeBackspace();
  // Whether a BACKSPACE is queued (it stays queued).
  bool holdsBackspace() const;
  // Grows with every key typed (F10 too, F12 not), kept or dropped.
  std::uint64_t keysTyped() const { return typed_; }
  bool empty() const { return keys_.empty(); }
  // The first waiting key, or null.
  const Key* front() const { return keys_.empty() ? nullptr : &keys_.front(); }

  void setSnapshotHandler(std::function<void()> handler) { snapshot_ = std::move(handler); }

  // The trap F10 is marked in.
  KeyTrap& trap() { return trap_; }

 private:
  void push(const Key& key);

  KeyTrap& trap_;
  std::deque<Key> keys_;
  bool ended_ = false;
  bool digitizing_ = false;
  std::uint64_t typed_ = 0;
  std::function<void()> snapshot_;
};

}  // namespace mirudan::platform
