/*
 * Drives a program in tmux by shell commands. The constructor picks a socket name and starts the
 * session; the other methods put that name into every command through tmux(), so they reach this
 * session's server alone. waitFor() polls screen(), and screenLine() cuts one row from such text.
 */
#include "support/tmux.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/shell.h"

namespace mirudan::testsupport {

namespace {

std::string quote(const std::string& s) {
  std::string q = "'";
  // A quote inside closes the string, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

Tmux::Tmux(const std::string& command, int rows, int columns) {
  // One socket per session, so sessions of tests run at once stay apart.
  static std::atomic<int> sessions{0};
  // The process id separates test processes, the counter the sessions within one.
  socket_ = "mirudan-tmux-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  shell(tmux() + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s run " +
        quote(command));
}

Tmux::~Tmux() { shell(tmux() + " kill-server 2>/dev/null"); }

std::string Tmux::display(const std::string& format) {
  return shell(tmux() + " display -p -t run " + quote(format)).out;
}

void Tmux::resize(int rows, int columns) {
  shell(tmux() + " resize-window -t run -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

// Unquoted, so the shell splits "zu Enter" into two arguments.
void Tmux::keys(const std::string& keys) { shell(tmux() + " send-keys -t run " + keys); }

std::string Tmux::screen() { return shell(tmux() + " capture-pane -p -t run").out; }

bool Tmux::waitFor(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // A zero limit returns false without reading the screen.
  while (std::chrono::steady_clock::now() < end) {
    if (screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Tmux::tmux() const { return "tmux -L " + socket_; }

std::string screenLine(const std::string& screen, int row) {
  std::size_t at = 0;
  for (int r = 1; r < row && at != std::string::npos; ++r) {
    at = screen.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  // On a last row without a newline, npos - at still exceeds what is left, so substr takes the
  // rest.
  return screen.substr(at, screen.find('\n', at) - at);
}

}  // namespace mirudan::testsupport
