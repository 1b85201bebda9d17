// The console the system prints on and reads answers from: the text plane of
// the screen model, the keyboard, and the platform's wait.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/console/keyboard.h"
#include "platform/system/reactor.h"
#include "platform/screen/screen_model.h"

namespace mirudan::platform {

class Console {
 public:
  static constexpr std::size_t kMaxAnswer = 255;  // bytes an answer may hold

  Console(ScreenModel& screen, Keyboard& keyboard, Reactor& reactor)
      : screen_(screen), keyboard_(keyboard), reactor_(reactor) {}

  // Clears the text and the graphics planes; the cursor goes home.
  void clear();
  // The 80 x 25 text layout (the model has no other).
  void setLayout() {}
  void locate(int row, int column) { screen_.locate(row, column); }
  // Prints the text and ends the line.
  void printLine(std::string_view sjis);
  // Prints the text and leaves the cursor behind it (a prompt).
  void print(std::string_view sjis) { screen_.print(sjis); }
  // Reads one edited line behind the cursor: typed characters are echoed,
  // BACKSPACE deletes the last character (a full-width one whole), at most
  // kMaxAnswer bytes are taken. RETURN ends it and the cursor moves to column 1
  // of the next row. When the keyboard has ended, the line ends as with RETURN.
  std::string readLine();
  // Whether more was typed into the last line than it takes: the answer
  // returned is then not what was typed, and is to be refused.
  bool lastLineTooLong() const { return tooLong_; }
  // Whether a character that Shift JIS cannot hold was typed into the last
  // line (it was not taken).
  bool lastLineUnheld() const { return unheld_; }
  // Whether the last line was ended by the end of the keys (or a stop), not
  // by RETURN.
  bool lastLineEndedByInput() const { return endedByInput_; }
  // Takes the first waiting key when it is of this kind; keys typed ahead of
  // another kind stay for the next answer.
  bool takeKey(Key::Kind kind) {
    const Key* k = keyboard_.front();
    if (!k || k->kind != kind) return false;
    Key taken;
    keyboard_.pop(taken);
    return true;
  }

  ScreenModel& screen() { return screen_; }
  Keyboard& keyboard() { return keyboard_; }
  // The key trap the keyboard marks F10 in and whose stops wake the waits.
  KeyTrap& trap() { return keyboard_.trap(); }

  // Runs before every wait for a key (run control writes the finished
  // records there). May throw PlatformFailure.
  void beforeKeyWait(std::function<void()> hook) { beforeKeyWait_ = std::move(hook); }

 private:
  std::function<void()> beforeKeyWait_;
  ScreenModel& screen_;
  Keyboard& keyboard_;
  Reactor& reactor_;
  bool tooLong_ = false;
  bool unheld_ = false;
  bool endedByInput_ = false;
};

}  // namespace mirudan::platform
