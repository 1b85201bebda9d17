// The terminal key decoder: the bytes of a terminal's or a pipe's standard
// input as keys of the keyboard queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/keyboard.h"

namespace mirudan::platform {

// Turns the bytes of a terminal's (or a pipe's) standard input into keys:
// RETURN is CR or LF (CR LF counts once); BACKSPACE is 0x08 or 0x7F; F10 is
// ESC [ 2 1 ~ and F12 is ESC [ 2 4 ~; any other escape sequence is swallowed
// whole, control strings (OSC, DCS, APC, PM, SOS: up to BEL or ESC \) with
// their payload; other control bytes are ignored; UTF-8 characters are turned into
// Shift JIS, and one that Shift JIS cannot hold is not taken (an Unheld key
// says so). Works on chunks
// of any size.
class KeyDecoder {
 public:
  explicit KeyDecoder(Keyboard& keyboard) : keyboard_(keyboard) {}
  void feed(std::string_view bytes);

 private:
  Keyboard& keyboard_;
  enum class State : std::uint8_t { Ground, Escape, Csi, Ss3, String, StringEscape, Utf8 };
  State state_ = State::Ground;
  std::string pending_;  // escape sequence parameters or a partial UTF-8 character
  int utf8Needed_ = 0;
  bool lastWasCr_ = false;
};

}  // namespace mirudan::platform
