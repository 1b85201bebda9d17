// Built only with the window display.
#ifdef MIRUDAN_HAVE_WINDOW

#include "devices/window/window_display.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/key_trap.h"
#include "platform/screen/screen_model.h"
#include "sjis.h"
#include "texts.h"

namespace mirudan::platform {
namespace {

// Runs under a graphical session (the CI starts Xvfb and exports DISPLAY).
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !windowAvailable()) GTEST_SKIP() << "no graphical session";
    systemFd = tablet.systemFd();
    port = tablet.openPort();
    display = makeWindowDisplay(keyboard, 2, &tablet, "mirudan window test");
    reactor.add(display.get());
    reactor.add(&tablet);
    reactor.setBeforeBlock([this] { display->present(model); });
    model.box(170, 40, 630, 360, 7);
    model.locate(1, 16);
    model.print(texts().title);
    model.newLine();
  }
  void TearDown() override {
    if (display) {
      reactor.remove(display.get());
      display->restore();
    }
  }

  // The window's surface, read back through SDL (the test's process holds
  // the one window there is).
  SDL_Surface* surface() {
    for (Uint32 id = 1; id < 256; ++id) {
      if (SDL_Window* w = SDL_GetWindowFromID(id)) return SDL_GetWindowSurface(w);
    }
    return nullptr;
  }
  // The colour of one window pixel as last drawn, 0xRRGGBB (zoom 2: window
  // pixels 0..1279 by 0..831, the status strip from 800 on).
  std::uint32_t pixel(int x, int y) {
    SDL_Surface* s = surface();
    if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return 0xFFFFFFFFu;
    Uint32 value = 0;
    std::memcpy(&value, static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                s->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(value, s->format, &r, &g, &b);
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
  }
  // A grey no screen colour has, put in the window's corner: every redraw
  // paints the whole window, so a redraw since shows as the grey gone.
  void mark() {
    SDL_Surface* s = surface();
    ASSERT_NE(s, nullptr);
    const Uint32 grey = SDL_MapRGB(s->format, 0x80, 0x80, 0x80);
    std::memcpy(s->pixels, &grey, s->format->BytesPerPixel);
  }
  bool redrawn() { return pixel(0, 0) != 0x808080u; }

  // Waits until the window has drawn the model as it is now (the first map
  // may take a moment).
  void presentNow() {
    mark();
    for (int i = 0; i < 50 && !redrawn(); ++i) reactor.waitOnce(-1, 0, 20);
  }

  void push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  void pushKey(SDL_Keycode sym, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    push(e);
  }
  void pushText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    push(e);
  }
  void pushMouse(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = x;
      e.motion.y = y;
    } else {
      e.button.button = button;
      e.button.x = x;
      e.button.y = y;
    }
    push(e);
  }

  std::string received() {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(systemFd, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  std::string typed() {
    std::string out;
    Key k;
    while (keyboard.pop(k)) {
      if (k.kind == Key::Return) out += "<RET>";
      else if (k.kind == Key::Backspace) out += "<BS>";
      else out.append(reinterpret_cast<const char*>(k.bytes), k.length);
    }
    return out;
  }

  KeyTrap trap;
  Reactor reactor{trap};
  Keyboard keyboard{trap};
  ScreenModel model;
  VirtualTablet tablet{reactor};
  int systemFd = -1;
  std::unique_ptr<Port> port;
  std::unique_ptr<WindowDisplay> display;
};

TEST_F(WindowTest, ShowsTheModelZoomedAndRedrawsOnlyOnChange) {
  presentNow();
  // Zoom 2: screen pixel (x, y) covers window pixels 2x..2x+1, 2y..2y+1.
  ASSERT_TRUE(redrawn());
  EXPECT_EQ(pixel(340, 80), 0xFFFFFFu);
  EXPECT_EQ(pixel(341, 81), 0xFFFFFFu);
  EXPECT_EQ(pixel(1261, 721), 0xFFFFFFu);  // (630, 360)
  EXPECT_EQ(pixel(342, 82), 0x000000u);
  int lit = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 240; x < 368; ++x) lit += pixel(x, y) == 0xFFFFFFu;
  EXPECT_GT(lit, 100);  // the title

  mark();
  for (int i = 0; i < 5; ++i) display->present(model);
  EXPECT_FALSE(redrawn());  // nothing changed

  model.line(200, 100, 300, 200, 4);
  presentNow();
  EXPECT_TRUE(redrawn());
  EXPECT_EQ(pixel(500, 300), 0x00FF00u);
  model.line(200, 100, 300, 200, 1);
  presentNow();
  EXPECT_EQ(pixel(500, 300), 0x0000FFu);

  // A burst of changes is drawn at most once a frame interval.
  int redraws = 0;
  mark();
  std::int64_t start = monotonicMs();
  for (int i = 0; i < 200; ++i) {
    model.line(180, 50 + i, 190, 50 + i, static_cast<std::uint8_t>(i & 7));
    reactor.waitOnce(-1, 0, 1);
    if (redrawn()) {
      ++redraws;
      mark();
    }
  }
  std::int64_t elapsed = monotonicMs() - start;
  EXPECT_GT(redraws, 0);
  EXPECT_LE(redraws, elapsed / WindowDisplay::kFrameIntervalMs + 2);
}

// Below the 640 x 400 screen, the status strip: a blue rule and the status
// line in cyan, redrawn when only the status line changes; the pointer over
// the window is shown there live in tablet units.
TEST_F(WindowTest, StatusStripBelowTheScreen) {
  model.status().setCounts({0, 0});
  presentNow();
  const auto cyanIn = [&](int x0, int x1) {
    int lit = 0;
    for (int y = 800; y < 832; ++y)
      for (int x = x0; x < x1; ++x) lit += pixel(x, y) == 0x00FFFFu;
    return lit;
  };
  EXPECT_EQ(pixel(10, 799), 0x000000u);  // the screen's last row
  EXPECT_EQ(pixel(10, 800), 0x0000FFu);  // the rule
  EXPECT_GT(cyanIn(0, 14 * 16), 100);                   // "LINE 0 POINT 0"
  const std::uint64_t screenVersion = model.version();
  model.status().setCounts({12345, 0});
  presentNow();
  EXPECT_EQ(model.version(), screenVersion);  // the screen itself did not change
  EXPECT_GT(cyanIn(15 * 16, 20 * 16), 20);    // the longer count
  // The pointer at screen pixel (245, 285): 100 mm, 100 mm on the tablet.
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 490;
  e.motion.y = 570;
  push(e);
  presentNow();
  std::string row;
  ASSERT_TRUE(sjis::toUtf8(model.status().text(), row));
  EXPECT_NE(row.find("X=1000 Y=1000"), std::string::npos) << row;
}

// While an answer is typed, a steady underline at the input position.
TEST_F(WindowTest, CaretAtTheInputPosition) {
  model.locate(6, 66);
  presentNow();
  const int x = 65 * 8 * 2 + 4, y = (5 * 16 + 15) * 2;  // zoom 2: the cell's bottom row
  EXPECT_EQ(pixel(x, y), 0x000000u);
  model.setCaret(true);
  presentNow();
  EXPECT_EQ(pixel(x, y), 0xFFFFFFu);
  EXPECT_EQ(pixel(x, y - 6), 0x000000u);  // an underline, not a block
  model.setCaret(false);
  presentNow();
  EXPECT_EQ(pixel(x, y), 0x000000u);
}

TEST_F(WindowTest, TypedKeysReachTheKeyboardInShiftJis) {
  pushText("z1");
  pushText("\xE3\x81\x82\xF0\x9F\x98\x80\xEF\xBD\xB1");  // あ, an emoji (no Shift JIS form), half-width ｱ
  pushKey(SDLK_BACKSPACE, true);
  pushKey(SDLK_RETURN, true);
  pushKey(SDLK_KP_ENTER, true);
  reactor.waitOnce(-1, 0, 0);
  EXPECT_EQ(typed(), "z1\x82\xA0\xB1<BS><RET><RET>");
  EXPECT_EQ(received(), "");  // keys are text during the dialogue

  pushKey(SDLK_F10, true);
  reactor.waitOnce(-1, 0, 0);
  EXPECT_TRUE(trap.endKeyMarked());
  EXPECT_TRUE(keyboard.empty());
}

TEST_F(WindowTest, PointerAndButtonsDriveTheTablet) {
  display->setKeysAreButtons(true);
  pushMouse(SDL_MOUSEMOTION, 343, 717);  // screen (171.5, 358.5): 2 mm, 2 mm
  pushMouse(SDL_MOUSEBUTTONDOWN, 343, 717);
  pushMouse(SDL_MOUSEBUTTONUP, 343, 717);
  pushKey(SDLK_3, true);
  pushText("3");  // the text the key would also give is not typed
  pushKey(SDLK_3, false);
  reactor.waitOnce(-1, 0, 0);
  EXPECT_EQ(received(), "VT,20,20,1\r\nVT,20,20,4\r\n");
  EXPECT_EQ(typed(), "");
  // The right button is BACKSPACE, once per press, and no cursor button.
  pushMouse(SDL_MOUSEBUTTONDOWN, 343, 717, SDL_BUTTON_RIGHT);
  pushMouse(SDL_MOUSEBUTTONUP, 343, 717, SDL_BUTTON_RIGHT);
  reactor.waitOnce(-1, 0, 0);
  EXPECT_EQ(received(), "");
  EXPECT_EQ(typed(), "<BS>");
  display->setKeysAreButtons(false);
  pushKey(SDLK_z, true);
  pushMouse(SDL_MOUSEBUTTONDOWN, 343, 717, SDL_BUTTON_RIGHT);
  reactor.waitOnce(-1, 0, 0);
  EXPECT_EQ(received(), "");
  EXPECT_EQ(typed(), "");
}

TEST_F(WindowTest, ClosingTheWindowAsksForAStop) {
  SDL_Event e{};
  e.type = SDL_QUIT;
  push(e);
  reactor.waitOnce(-1, 0, 1000);  // the wait drains the window before blocking
  EXPECT_TRUE(trap.stopMarked());
  EXPECT_EQ(trap.stopSignal(), 0);
}

TEST_F(WindowTest, WaitingWindowUsesNoCpu) {
  presentNow();
  std::vector<pollfd> fds;
  display->addFds(fds);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_GE(fds[0].fd, 0);  // the X connection is waited on, not a tick
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::int64_t end = monotonicMs() + 2000;
  int wakes = 0;
  while (monotonicMs() < end) {
    reactor.waitOnce(-1, 0, static_cast<int>(end - monotonicMs()));
    ++wakes;
  }
  getrusage(RUSAGE_SELF, &after);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  double cpu = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
  EXPECT_LT(cpu, 40.0) << "CPU ms over 2 s of waiting, " << wakes << " wake-ups";
  EXPECT_LT(wakes, 20);
}

}  // namespace
}  // namespace mirudan::platform

#endif  // MIRUDAN_HAVE_WINDOW
