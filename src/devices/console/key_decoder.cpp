#include "devices/console/key_decoder.h"

#include "sjis.h"

namespace mirudan::platform {

namespace {

constexpr char kEsc = 0x1B;
// Parameter bytes kept of a control sequence: enough to tell F10 and F12
// apart from everything else, bounded so that a runaway sequence costs nothing.
constexpr std::size_t kMaxParameters = 8;

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (state_) {
      case State::StringEscape:
        if (b == '\\') {
          state_ = State::Ground;  // ESC \ ends the control string
          continue;
        }
        // Any other ESC inside a control string ends it and begins a new
        // sequence.
        state_ = State::Escape;
        [[fallthrough]];
      case State::Escape:
        if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          state_ = State::String;  // OSC, DCS, APC, PM, SOS: a control string
        } else if (b == '[') {
          state_ = State::Csi;
          pending_.clear();
        } else if (b == 'O') {
          state_ = State::Ss3;
        } else {
          state_ = State::Ground;  // ESC and one character: swallowed
        }
        continue;
      case State::Ss3:
        state_ = State::Ground;
        continue;
      case State::String:
        // The payload is dropped as it comes: nothing of it is kept. BEL
        // ends it (as terminals take it for OSC), CAN and SUB cancel it.
        if (ch == kEsc) {
          state_ = State::StringEscape;
        } else if (b == 0x07 || b == 0x18 || b == 0x1A) {
          state_ = State::Ground;
        }
        continue;
      case State::Csi:
        if (b >= 0x40 && b <= 0x7E) {
          if (b == '~' && pending_ == "21") keyboard_.pressF10();
          if (b == '~' && pending_ == "24") keyboard_.pressF12();
          state_ = State::Ground;
        } else if (pending_.size() < kMaxParameters) {
          pending_.push_back(ch);
        } else {
          pending_ = "?";  // too long to be a key of ours; swallowed to its end
        }
        continue;
      case State::Utf8:
        if (b >= 0x80 && b <= 0xBF) {
          pending_.push_back(ch);
          if (--utf8Needed_ == 0) {
            std::string sjis;
            if (!sjis::fromUtf8(pending_, sjis)) {
              // A character Shift JIS cannot hold is told, a C1 control not.
              const bool c1 = pending_.size() == 2 && static_cast<std::uint8_t>(pending_[0]) == 0xC2 &&
                              static_cast<std::uint8_t>(pending_[1]) < 0xA0;
              if (!c1) keyboard_.pushUnheld();
            } else if (sjis::isShowableCharacter(sjis)) {
              keyboard_.pushCharacter(sjis);
            }
            state_ = State::Ground;
          }
          continue;
        }
        // A broken character is dropped; the byte starts afresh.
        state_ = State::Ground;
        break;
      case State::Ground:
        break;
    }

    // Ground.
    const bool afterCr = lastWasCr_;
    lastWasCr_ = false;
    if (b == '\r') {
      keyboard_.pushReturn();
      lastWasCr_ = true;
    } else if (b == '\n') {
      if (!afterCr) keyboard_.pushReturn();
    } else if (b == 0x08 || b == 0x7F) {
      keyboard_.pushBackspace();
    } else if (ch == kEsc) {
      state_ = State::Escape;
    } else if (b < 0x20) {
      // other control bytes are ignored
    } else if (b < 0x80) {
      keyboard_.pushCharacter(std::string_view(&ch, 1));
    } else {
      const std::size_t length = sjis::utf8Length(b);
      if (length == 1) continue;  // not a UTF-8 lead byte
      utf8Needed_ = static_cast<int>(length - 1);
      pending_.assign(1, ch);
      state_ = State::Utf8;
    }
  }
}

}  // namespace mirudan::platform
