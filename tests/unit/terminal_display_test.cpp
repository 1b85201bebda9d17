#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "devices/display/display.h"
#include "platform/system/key_trap.h"
#include "support/screen_text.h"

namespace mirudan::platform {
namespace {

using testsupport::sjis;

// A pseudo-terminal pair: the display works on the slave side, the test
// reads what it emits and types on the master side.
class Pty {
 public:
  Pty(int rows = 25, int columns = 80) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    resize(rows, columns);
  }
  ~Pty() {
    close(slave_);
    close(master_);
  }
  void resize(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  // Everything emitted until the terminal stays quiet for a moment.
  std::string output() {
    std::string out;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) return out;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  void type(std::string_view bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

bool sameTermios(int fd, const termios& t) {
  termios now{};
  tcgetattr(fd, &now);
  return now.c_iflag == t.c_iflag && now.c_oflag == t.c_oflag && now.c_lflag == t.c_lflag &&
         now.c_cflag == t.c_cflag;
}

TEST(TerminalDisplay, DrawsOnlyWhatChangedAndRestoresTheTerminal) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  KeyTrap trap;
  Keyboard keyboard{trap};
  ScreenModel model;
  auto display = makeTerminalDisplay(keyboard, pty.slave(), pty.slave());

  termios raw{};
  tcgetattr(pty.slave(), &raw);
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
  EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C still stops the run

  model.locate(1, 16);
  model.print(sjis("ミルダン"));
  model.locate(3, 1);
  model.print("ABC");
  display->present(model);
  std::string out = pty.output();
  EXPECT_TRUE(contains(out, "\x1b[?1049h"));
  EXPECT_TRUE(contains(out, "\x1b[1;16Hミルダン"));
  EXPECT_TRUE(contains(out, "\x1b[3;1HABC"));

  display->present(model);
  EXPECT_EQ(pty.output(), "");  // nothing changed, nothing written

  model.locate(3, 1);
  model.print("ABD");
  display->present(model);
  out = pty.output();
  EXPECT_TRUE(contains(out, "\x1b[3;3HD")) << out;
  EXPECT_FALSE(contains(out, "AB")) << out;

  // The cursor alone moved.
  model.locate(10, 5);
  display->present(model);
  EXPECT_EQ(pty.output(), "\x1b[10;5H");

  display->restore();
  out = pty.output();
  EXPECT_TRUE(contains(out, "\x1b[?1049l"));
  EXPECT_TRUE(sameTermios(pty.slave(), before));
  display->restore();
  EXPECT_EQ(pty.output(), "");
}

TEST(TerminalDisplay, DrawingShowsInBrailleWhereTheTextIsBlank) {
  Pty pty;
  KeyTrap trap;
  Keyboard keyboard{trap};
  ScreenModel model;
  auto display = makeTerminalDisplay(keyboard, pty.slave(), pty.slave());
  display->present(model);
  pty.output();

  // Top pixel row of cell (1, 1) and part of (1, 2), in blue: dots 1 and 4.
  model.line(0, 0, 9, 0, 1);
  // Cell (2, 3): a red dot in the lower left block and more green than red.
  model.line(16, 31, 16, 31, 2);
  model.line(20, 16, 23, 16, 4);
  display->present(model);
  std::string out = pty.output();
  EXPECT_TRUE(contains(out, "\x1b[34m\u2809\u2801")) << out;
  EXPECT_TRUE(contains(out, "\x1b[2;3H\x1b[32m\u2848")) << out;

  // Text wins over the drawing in its cell.
  model.locate(1, 1);
  model.print("X");
  display->present(model);
  out = pty.output();
  EXPECT_TRUE(contains(out, "\x1b[39mX")) << out;
  EXPECT_FALSE(contains(out, "\u2801")) << out;  // the next cell is unchanged
}

TEST(TerminalDisplay, KeysAndResize) {
  Pty pty;
  KeyTrap trap;
  Keyboard keyboard{trap};
  ScreenModel model;
  Reactor reactor{trap};
  auto display = makeTerminalDisplay(keyboard, pty.slave(), pty.slave());
  reactor.add(display.get());
  reactor.setBeforeBlock([&] { display->present(model); });
  model.locate(1, 1);
  model.print("left");
  model.locate(1, 50);
  model.print("right");

  pty.type("a\x1b[1;5Cb\r");
  Key k;
  std::string typed;
  for (int i = 0; i < 20 && typed.size() < 3; ++i) {
    reactor.waitOnce(-1, 0, 200);
    while (keyboard.pop(k)) typed += k.kind == Key::Return ? 'R' : static_cast<char>(k.bytes[0]);
  }
  EXPECT_EQ(typed, "abR");
  pty.output();

  // A smaller terminal: one centred line with the size it needs and has,
  // instead of a clipped screen; nothing of the screen is written.
  const auto resizeTo = [&](int rows, int columns) {
    pty.resize(rows, columns);
    raise(SIGWINCH);
    reactor.waitOnce(-1, 0, 200);
    display->present(model);
    return pty.output();
  };
  std::string out = resizeTo(20, 60);
  EXPECT_TRUE(contains(out, "\x1b[2J"));
  EXPECT_TRUE(contains(out, "\x1b[10;"));
  EXPECT_TRUE(contains(out, "端末が小さすぎます: 80x25 以上が必要です (今 60x20)")) << out;
  EXPECT_FALSE(contains(out, "left"));
  model.locate(2, 1);
  model.print("typed");
  display->present(model);
  EXPECT_EQ(pty.output(), "");
  // Grown again: the whole screen, what changed meanwhile included.
  out = resizeTo(25, 80);
  EXPECT_TRUE(contains(out, "\x1b[2J"));
  EXPECT_TRUE(contains(out, "left"));
  EXPECT_TRUE(contains(out, "right"));
  EXPECT_TRUE(contains(out, "typed")) << out;  // blanks are not written: the cursor jumps them
  reactor.remove(display.get());
}

TEST(TerminalDisplay, StatusLineOnRow26OnlyWhenThereIsRoom) {
  for (int rows : {25, 26, 40}) {
    Pty pty(rows, 80);
    KeyTrap trap;
    Keyboard keyboard{trap};
    ScreenModel model;
    auto display = makeTerminalDisplay(keyboard, pty.slave(), pty.slave());
    model.status().setCounts({3, 4});
    display->present(model);
    std::string out = pty.output();
    EXPECT_EQ(contains(out, "\x1b[26;1H"), rows > 25) << rows;
    EXPECT_EQ(contains(out, "LINE 3 POINT 4"), rows > 25) << rows;
    // A change of the status line alone is shown.
    model.status().setCounts({5, 4});
    display->present(model);
    EXPECT_EQ(contains(pty.output(), "LINE 5 POINT 4"), rows > 25) << rows;
  }
}

TEST(TerminalDisplay, EmergencyRestoreGivesTheTerminalBack) {
  Pty pty;
  termios before{};
  tcgetattr(pty.slave(), &before);
  KeyTrap trap;
  Keyboard keyboard{trap};
  auto display = makeTerminalDisplay(keyboard, pty.slave(), pty.slave());
  pty.output();
  emergencyRestore();
  EXPECT_TRUE(contains(pty.output(), "\x1b[?1049l"));
  EXPECT_TRUE(sameTermios(pty.slave(), before));
  emergencyRestore();
  display->restore();
  EXPECT_EQ(pty.output(), "");  // given back once
}

TEST(NoDisplay, ReadsStandardInputUntilItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  KeyTrap trap;
  Keyboard keyboard{trap};
  Reactor reactor{trap};
  auto display = makeNoDisplay(keyboard, fds[0]);
  reactor.add(display.get());
  ASSERT_EQ(write(fds[1], "x\r\n", 3), 3);
  close(fds[1]);
  for (int i = 0; i < 5 && !keyboard.ended(); ++i) reactor.waitOnce(-1, 0, 200);
  EXPECT_TRUE(keyboard.ended());
  Key k;
  ASSERT_TRUE(keyboard.pop(k));
  EXPECT_EQ(k.kind, Key::Character);
  ASSERT_TRUE(keyboard.pop(k));
  EXPECT_EQ(k.kind, Key::Return);
  EXPECT_FALSE(keyboard.pop(k));
  // Never polled again.
  std::vector<pollfd> polled;
  display->addFds(polled);
  EXPECT_TRUE(polled.empty());
  reactor.remove(display.get());
  close(fds[0]);
}

}  // namespace
}  // namespace mirudan::platform
