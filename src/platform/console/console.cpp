#include "platform/console/console.h"

#include <vector>

#include "platform/system/key_trap.h"

namespace mirudan::platform {

void Console::clear() {
  screen_.clearText();
  screen_.clearGraphics();
}

void Console::printLine(std::string_view sjis) {
  screen_.print(sjis);
  screen_.newLine();
}

namespace {

// Where a character of the answer stands on the screen, for BACKSPACE.
struct Echoed {
  int row;
  int column;
  std::uint8_t length;
};

}  // namespace

std::string Console::readLine() {
  std::string answer;
  std::vector<Echoed> echoed;
  tooLong_ = false;
  unheld_ = false;
  endedByInput_ = false;
  // The caret stands at the cursor while the answer is typed.
  struct Caret {
    ScreenModel& screen;
    explicit Caret(ScreenModel& s) : screen(s) { screen.setCaret(true); }
    ~Caret() { screen.setCaret(false); }
  } caret(screen_);
  // Where the answer starts, in case the cursor must go back there.
  int startRow = screen_.cursorRow();
  int startColumn = screen_.cursorColumn();

  for (;;) {
    Key key;
    while (keyboard_.pop(key)) {
      switch (key.kind) {
        case Key::Return:
          screen_.newLine();
          return answer;
        case Key::Character: {
          if (answer.size() + key.length > kMaxAnswer) {
            tooLong_ = true;  // not taken; the answer will be refused
            break;
          }
          const std::string_view bytes(reinterpret_cast<const char*>(key.bytes), key.length);
          const int rowBefore = screen_.cursorRow();
          const int columnBefore = screen_.cursorColumn();
          screen_.print(bytes);
          const int width = key.length;
          const int row = screen_.cursorRow();
          const int column = screen_.cursorColumn() - width;
          // A character that wrapped at the bottom row scrolled the screen:
          // everything typed before it moved up one row.
          if (column == 1 && columnBefore != 1 && row == rowBefore) {
            for (Echoed& e : echoed) --e.row;
            --startRow;
          }
          echoed.push_back({row, column, key.length});
          answer.append(bytes);
          break;
        }
        case Key::Unheld:
          unheld_ = true;  // the answer will be refused
          break;
        case Key::Backspace: {
          if (echoed.empty()) break;  // never beyond the start of the answer
          const Echoed last = echoed.back();
          echoed.pop_back();
          answer.resize(answer.size() - last.length);
          if (last.row >= 1) {
            screen_.locate(last.row, last.column);
            screen_.print(last.length == 2 ? std::string_view("  ") : std::string_view(" "));
          }
          // The cursor goes back behind the character before it: printing
          // that character again in its place leaves the cursor exactly there,
          // also when it ends a row.
          if (!echoed.empty() && echoed.back().row >= 1) {
            const Echoed& prev = echoed.back();
            screen_.locate(prev.row, prev.column);
            screen_.print(std::string_view(answer).substr(answer.size() - prev.length));
          } else if (echoed.empty() && startRow >= 1 && startColumn <= ScreenModel::kColumns) {
            screen_.locate(startRow, startColumn);
          } else if (last.row >= 1) {
            screen_.locate(last.row, last.column);
          }
          break;
        }
      }
    }
    // The end of the keys, or a stop asked for, ends the line as RETURN does;
    // the stop is then honoured at the next step boundary.
    if (keyboard_.ended() || trap().stopMarked()) {
      endedByInput_ = true;
      screen_.newLine();
      return answer;
    }
    if (beforeKeyWait_) beforeKeyWait_();
    reactor_.waitOnce(-1, 0, -1);
  }
}

}  // namespace mirudan::platform
