// A program in a real terminal for tests: a tmux session of its own (its own
// server socket), keys sent as tmux names them, and the screen read back as
// text.
#pragma once

#include <chrono>
#include <string>

namespace mirudan::testsupport {

class Tmux {
 public:
  // Starts `command` (run by the shell) in a detached session of the size.
  explicit Tmux(const std::string& command, int rows = 25, int columns = 80);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // What tmux says of the session's pane in `format` ("#{pane_tty}").
  std::string display(const std::string& format);
  // Resizes the session's window.
  void resize(int rows, int columns);
  // Keys as tmux send-keys takes them ("zu Enter", "F12").
  void keys(const std::string& keys);
  // The screen, one line a row.
  std::string screen();
  // Waits until the screen shows `text`; false when it has not within `limit`.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::string tmux() const;
  std::string socket_;
};

// Row `row` (from 1) of a screen as screen() gives it.
std::string screenLine(const std::string& screen, int row);

}  // namespace mirudan::testsupport
