// libFuzzer target for the prompted line input: the bytes are what the
// keyboard sends (invalid UTF-8, escape sequences, control bytes, long lines).
// The first byte places the prompt (its row, so that answers scroll the text
// plane at the bottom) and seeds how the rest is cut into chunks.
//
// Two ways through, which must give the same answers:
//   A. KeyDecoder fed in chunks of any size -> Keyboard -> Console::readLine
//      on a ScreenModel;
//   B. the same bytes through the terminal display reading a pipe and
//      presenting the screen to another pipe, readLine waiting in the
//      platform's wait.
// Checks: every answer holds at most 255 bytes of printable Shift JIS
// characters; the text plane holds only printable Shift JIS cells; and every
// ESC the terminal display emits begins one of its own sequences, with no
// other control character on the terminal, whatever was typed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "devices/display/display.h"
#include "platform/system/key_trap.h"
#include "devices/console/key_decoder.h"
#include "platform/console/keyboard.h"
#include "platform/system/reactor.h"
#include "platform/screen/screen_model.h"
#include "sjis.h"
#include "texts.h"

using namespace mirudan::platform;
namespace sjis = mirudan::sjis;

namespace {

constexpr int kMaxAnswers = 64;

void check(bool ok) {
  if (!ok) std::abort();
}

bool printableNarrow(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }
bool validTrail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Printable Shift JIS characters only, each whole.
void checkAnswer(const std::string& a) {
  check(a.size() <= Console::kMaxAnswer);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(a[i]);
    if (sjis::isLead(b)) {
      check(i + 1 < a.size() && validTrail(static_cast<std::uint8_t>(a[i + 1])));
      ++i;
    } else {
      check(printableNarrow(b));
    }
  }
}

void checkTextPlane(const ScreenModel& screen) {
  for (int r = 1; r <= ScreenModel::kRows; ++r) {
    for (int c = 1; c <= ScreenModel::kColumns; ++c) {
      const ScreenModel::Cell& cell = screen.cell(r, c);
      if (cell.continuation) {
        check(c > 1 && screen.cell(r, c - 1).length == 2 && !screen.cell(r, c - 1).continuation);
      } else if (cell.length == 2) {
        check(sjis::isLead(cell.bytes[0]) && validTrail(cell.bytes[1]));
        check(c < ScreenModel::kColumns && screen.cell(r, c + 1).continuation);
      } else {
        check(cell.length == 1 && printableNarrow(cell.bytes[0]));
      }
    }
  }
}

std::vector<std::string> readAnswers(Console& console, Keyboard& keyboard, Reactor& reactor, int row) {
  std::vector<std::string> answers;
  console.locate(row, 1);
  for (int i = 0; i < kMaxAnswers; ++i) {
    console.print(mirudan::texts().prompt_name);
    answers.push_back(console.readLine());
    checkAnswer(answers.back());
    checkTextPlane(console.screen());
    // Whether more keys come is known only once the input says so.
    while (!keyboard.ended() && keyboard.empty()) reactor.waitOnce(-1, 0, -1);
    if (keyboard.ended() && keyboard.empty()) break;
  }
  return answers;
}

std::vector<std::string> directWay(std::string_view typed, std::uint32_t seed, int row) {
  KeyTrap trap;
  Keyboard keyboard{trap};
  KeyDecoder decoder(keyboard);
  while (!typed.empty()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 11, typed.size());
    decoder.feed(typed.substr(0, n));
    typed.remove_prefix(n);
  }
  keyboard.endOfInput();
  ScreenModel screen;
  Reactor reactor{trap};
  Console console(screen, keyboard, reactor);
  return readAnswers(console, keyboard, reactor, row);
}

// Takes what the terminal display writes, so that it never fills the pipe.
class Drain final : public Reactor::Source {
 public:
  explicit Drain(int fd) : fd_(fd) {}
  void addFds(std::vector<pollfd>& fds) override { fds.push_back(pollfd{fd_, POLLIN, 0}); }
  void handle(const pollfd* fds, std::size_t count) override {
    if (count > 0 && fds[0].revents != 0) take();
  }
  void take() {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) shown.append(buf, static_cast<std::size_t>(n));
  }
  std::string shown;

 private:
  int fd_;
};

// The terminal display's own sequences: CSI ? 1049 h/l, ? 7 h/l, ? 25 h/l,
// 0 m, H, 2 J, 39 m, 3N m, row ; column H. Returns the length matched, 0 if
// none.
std::size_t knownSequence(std::string_view s) {
  if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[') return 0;
  for (std::string_view fixed : {"\x1b[?1049h", "\x1b[?1049l", "\x1b[?7h", "\x1b[?7l", "\x1b[?25h",
                                 "\x1b[?25l", "\x1b[0m", "\x1b[H", "\x1b[2J", "\x1b[39m"}) {
    if (s.substr(0, fixed.size()) == fixed) return fixed.size();
  }
  if (s.size() >= 5 && s[2] == '3' && s[3] >= '0' && s[3] <= '7' && s[4] == 'm') return 5;
  std::size_t i = 2;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - from < 3) ++i;
    return i > from;
  };
  if (!digits() || i >= s.size() || s[i++] != ';' || !digits() || i >= s.size() || s[i] != 'H') return 0;
  return i + 1;
}

void checkTerminalOutput(std::string_view out) {
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<std::uint8_t>(out[i]);
    if (b == 0x1B) {
      const std::size_t n = knownSequence(out.substr(i));
      check(n != 0);
      i += n;
      continue;
    }
    check(b >= 0x20 && b != 0x7F);
    // No C1 control (U+0080..U+009F, UTF-8 C2 80..C2 9F) either.
    if (b == 0xC2 && i + 1 < out.size()) check(static_cast<std::uint8_t>(out[i + 1]) >= 0xA0);
    ++i;
  }
}

std::vector<std::string> terminalWay(std::string_view typed, int row) {
  int in[2];
  int out[2];
  check(::pipe2(in, O_CLOEXEC) == 0);
  check(::pipe2(out, O_CLOEXEC | O_NONBLOCK) == 0);
  ::fcntl(out[1], F_SETFL, 0);                 // the display writes blocking, as to a terminal
  ::fcntl(out[1], F_SETPIPE_SZ, 1 << 20);      // more than one frame can hold
  ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
  check(::write(in[1], typed.data(), typed.size()) == static_cast<ssize_t>(typed.size()));
  ::close(in[1]);

  std::vector<std::string> answers;
  Drain drain(out[0]);
  {
    KeyTrap trap;
    Keyboard keyboard{trap};
    ScreenModel screen;
    Reactor reactor{trap};
    auto display = makeTerminalDisplay(keyboard, in[0], out[1]);
    reactor.add(display.get());
    reactor.add(&drain);
    reactor.setBeforeBlock([&] { display->present(screen); });
    Console console(screen, keyboard, reactor);
    answers = readAnswers(console, keyboard, reactor, row);
    display->present(screen);
    display->restore();
    reactor.remove(&drain);
    reactor.remove(display.get());
  }
  drain.take();
  ::close(in[0]);
  ::close(out[1]);
  ::close(out[0]);
  checkTerminalOutput(drain.shown);
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mirudan::texts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int row = 1 + data[0] % ScreenModel::kRows;
  const std::uint32_t seed = data[0] * 2654435761u + 1;
  const std::string_view typed(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::vector<std::string> direct = directWay(typed, seed, row);
  const std::vector<std::string> terminal = terminalWay(typed, row);
  check(direct == terminal);
  return 0;
}
