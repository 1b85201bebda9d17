#include "devices/window/window_display.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include "platform/system/failure.h"
#include "devices/screen/font.h"
#include "platform/system/key_trap.h"
#include "devices/screen/screen_renderer.h"
#include "devices/window/window_events.h"
#include "devices/window/x11_connection.h"
#include "platform/screen/view_mapping.h"
#include "sjis.h"
#include "texts.h"

namespace mirudan::platform {

namespace {

// After a key, an input method may deliver its text through its own channel
// (not the X connection); the wait ticks this long after the last key so
// that the text is taken without delay.
constexpr std::int64_t kInputMethodGraceMs = 300;

void setHints() {
  // Only drivers that show a window on a screen: without this SDL falls
  // back to "offscreen" when no display server answers (and, after a
  // video quit, sometimes even when one does). A driver whose session
  // variable is unset is not tried: it cannot answer, and SDL's Wayland
  // probe would only print its complaints on standard error.
  if (!std::getenv("SDL_VIDEODRIVER")) {
    const bool x11 = std::getenv("DISPLAY") != nullptr;
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 == wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
  }
  // SIGINT and SIGTERM belong to the run, not to SDL.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A station left waiting may let the screen saver run.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The window surface goes to the X server as an image; a GPU renderer
  // behind it would only add threads (and, without a GPU, CPU) for nothing.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// Starts SDL's video. The X11 driver fails the first start after a window
// was shown and video was quit (SDL 2.26), so a failed start is tried once
// more.
bool initVideo() { return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }

// Whether SDL's video driver shows windows on a screen: x11 or wayland. SDL
// falls back to drivers that draw nowhere ("offscreen", "dummy") when no
// display server answers; a window there could never be seen.
bool visibleDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && (std::string_view(driver) == "x11" || std::string_view(driver) == "wayland");
}

// Why no window can be shown, for the second line of the device message.
std::string noSessionReason() {
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string reason = "window: no graphical session";
  if (display || wayland) {
    reason += " answers on";
    if (display) reason += std::string(" DISPLAY=") + display;
    if (wayland) reason += std::string(" WAYLAND_DISPLAY=") + wayland;
  } else {
    reason += " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  if (driver) reason += std::string("; SDL's video driver would be \"") + driver + "\", which shows nothing";
  if (!driver && std::getenv("SDL_VIDEODRIVER")) {
    reason += std::string("; SDL_VIDEODRIVER=") + std::getenv("SDL_VIDEODRIVER") + " did not open";
  }
  return reason;
}

bool buttonKey(SDL_Keycode sym, VirtualTablet::ButtonSource& source) {
  switch (sym) {
    case SDLK_z:
      source = VirtualTablet::ButtonSource::KeyZ;
      return true;
    case SDLK_1:
      source = VirtualTablet::ButtonSource::Key1;
      return true;
    case SDLK_2:
      source = VirtualTablet::ButtonSource::Key2;
      return true;
    case SDLK_3:
      source = VirtualTablet::ButtonSource::Key3;
      return true;
    default:
      return false;
  }
}

class SdlWindowDisplay : public WindowDisplay, public WindowEventSink {
 public:
  // The screen and the status strip below it, in screen pixels.
  static constexpr int kRows = ScreenRenderer::kHeight + ScreenRenderer::kStatusHeight;

  SdlWindowDisplay(Keyboard& keyboard, int zoom, VirtualTablet* tablet, const char* title)
      : keyboard_(keyboard), zoom_(std::clamp(zoom, 1, 4)), tablet_(tablet), renderer_(Font::system()) {
    setHints();
    if (!initVideo()) throw PlatformFailure(FailureKind::DeviceUnavailable, noSessionReason());
    if (!visibleDriver()) {
      std::string reason = noSessionReason();
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
      throw PlatformFailure(FailureKind::DeviceUnavailable, reason);
    }
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               ScreenRenderer::kWidth * zoom_, kRows * zoom_, SDL_WINDOW_SHOWN);
    if (!window_) {
      std::string reason = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      throw PlatformFailure(FailureKind::DeviceUnavailable, "window: " + reason);
    }
    if (tablet_) {
      cursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
      if (cursor_) SDL_SetCursor(cursor_);
    }
    SDL_StartTextInput();
    windowId_ = SDL_GetWindowID(window_);
    setWindowSink(windowId_, this);
    fd_ = windowConnectionFd(window_);
    colours_.resize(static_cast<std::size_t>(ScreenRenderer::kWidth) * kRows);
  }

  ~SdlWindowDisplay() override { restore(); }

  void present(ScreenModel& model) override {
    model_ = &model;
    drawIfDue();
    // Events may already sit in Xlib's queue (read while drawing); take them
    // now, since the descriptor will not report them.
    if (drain()) wakeNow_ = true;
  }

  void restore() override {
    if (!window_) return;
    SDL_StopTextInput();
    if (cursor_) SDL_FreeCursor(cursor_);
    cursor_ = nullptr;
    setWindowSink(windowId_, nullptr);
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // Nothing else of SDL in use: let it close its session bus connection too.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    fd_ = -1;
  }

  void addFds(std::vector<pollfd>& fds) override {
    fds.push_back(pollfd{window_ ? fd_ : -1, POLLIN, 0});
  }

  void handle(const pollfd*, std::size_t) override {
    wakeNow_ = false;
    if (!window_) return;
    drain();
    drawIfDue();
  }

  int timeoutMs() override {
    if (!window_) return -1;
    if (wakeNow_) return 0;
    std::int64_t now = monotonicMs();
    int timeout = -1;
    auto consider = [&timeout](std::int64_t ms) {
      int t = static_cast<int>(std::max<std::int64_t>(0, ms));
      if (timeout < 0 || t < timeout) timeout = t;
    };
    if (redrawWanted()) consider(lastDrawMs_ + kFrameIntervalMs - now);
    if (fd_ < 0 || now - lastKeyMs_ < kInputMethodGraceMs) consider(kFrameIntervalMs);
    return timeout;
  }

  void setKeysAreButtons(bool on) override {
    if (keysAreButtons_ && !on && tablet_) releaseKeyButtons();
    keysAreButtons_ = on;
  }

  void setSheetKey(std::function<void()> onPress) override { sheetKey_ = std::move(onPress); }

  // An event of this window that another window took from the queue.
  void takeEvent(const SDL_Event& e) override {
    onEvent(e);
    wakeNow_ = true;
  }

  bool takeAnyPress() override {
    const bool was = pressed_;
    pressed_ = false;
    return was;
  }

 private:
  bool redrawWanted() const {
    return model_ && window_ &&
           (forceRedraw_ || !drawnOnce_ || model_->version() != drawnVersion_ ||
            model_->status().version() != drawnStatusVersion_ || caretAt() != drawnCaret_);
  }

  void drawIfDue() {
    if (!redrawWanted()) return;
    std::int64_t now = monotonicMs();
    if (drawnOnce_ && now - lastDrawMs_ < kFrameIntervalMs) return;  // timeoutMs() wakes us in time
    draw();
    lastDrawMs_ = now;
  }

  void draw() {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s) return;
    drawnVersion_ = model_->version();
    drawnStatusVersion_ = model_->status().version();
    drawnCaret_ = caretAt();
    drawnOnce_ = true;
    forceRedraw_ = false;
    renderer_.composeColours(*model_, colours_.data());
    // The caret: a steady underline in the cursor's cell, over the screen
    // as shown (snapshots are rendered without it).
    if (drawnCaret_ > 0) {
      const int x0 = (model_->cursorColumn() - 1) * ScreenRenderer::kCellWidth;
      const int y0 = (model_->cursorRow() - 1) * ScreenRenderer::kCellHeight;
      for (int y = y0 + 14; y < y0 + 16; ++y) {
        std::memset(colours_.data() + static_cast<std::size_t>(y) * ScreenRenderer::kWidth + x0,
                    ScreenRenderer::kTextColour, ScreenRenderer::kCellWidth);
      }
    }
    renderer_.composeStatus(model_->status(),
                            colours_.data() + static_cast<std::size_t>(ScreenRenderer::kWidth) * ScreenRenderer::kHeight);
    std::array<Uint32, 8> mapped;
    for (int i = 0; i < 8; ++i) {
      std::uint32_t rgb = ScreenRenderer::kPalette[i];
      mapped[i] = SDL_MapRGB(s->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                             static_cast<Uint8>(rgb));
    }
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    const int bpp = s->format->BytesPerPixel;
    const int w = std::min(s->w, ScreenRenderer::kWidth * zoom_);
    const int h = std::min(s->h, kRows * zoom_);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* src = colours_.data() + static_cast<std::size_t>(y / zoom_) * ScreenRenderer::kWidth;
      std::uint8_t* row = static_cast<std::uint8_t*>(s->pixels) + static_cast<std::size_t>(y) * s->pitch;
      if (bpp == 4) {
        auto* out = reinterpret_cast<Uint32*>(row);
        for (int x = 0; x < w; ++x) out[x] = mapped[src[x / zoom_] & 7];
      } else {
        for (int x = 0; x < w; ++x) {
          Uint32 v = mapped[src[x / zoom_] & 7];
          std::uint8_t* p = row + x * bpp;
          if (bpp == 2) {
            *reinterpret_cast<Uint16*>(p) = static_cast<Uint16>(v);
          } else if (bpp == 3) {
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            p[2] = static_cast<std::uint8_t>(v >> 16);
          } else {
            *p = static_cast<std::uint8_t>(v);
          }
        }
      }
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(window_);
  }

  // Handles every queued event; true when there was any.
  bool drain() {
    bool any = false;
    SDL_Event e;
    while (window_ && SDL_PollEvent(&e)) {
      any = true;
      if (routeElsewhere(e, windowId_)) continue;  // the sheet window's
      onEvent(e);
    }
    return any;
  }

  void onEvent(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        keyboard_.trap().markStop(0);
        break;
      case SDL_WINDOWEVENT:
        onWindowEvent(e.window);
        break;
      case SDL_TEXTINPUT:
        lastKeyMs_ = monotonicMs();
        onText(e.text.text);
        break;
      case SDL_KEYDOWN:
        lastKeyMs_ = monotonicMs();
        pressed_ = true;
        onKeyDown(e.key);
        break;
      case SDL_KEYUP: {
        VirtualTablet::ButtonSource source;
        if (tablet_ && buttonKey(e.key.keysym.sym, source)) tablet_->release(source);
        break;
      }
      case SDL_MOUSEMOTION:
        if (tablet_) {
          pointerAt(e.motion.x, e.motion.y);
          showPointer();
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
        pressed_ = true;
        [[fallthrough]];
      case SDL_MOUSEBUTTONUP:
        // With the built-in tablet the right button is BACKSPACE in the
        // digitizing phase: it takes back the last point or element.
        if (tablet_ && keysAreButtons_ && e.button.button == SDL_BUTTON_RIGHT && e.type == SDL_MOUSEBUTTONDOWN) {
          keyboard_.pushBackspace();
        }
        if (tablet_ && e.button.button == SDL_BUTTON_LEFT) {
          pointerAt(e.button.x, e.button.y);
          if (e.type == SDL_MOUSEBUTTONDOWN) {
            pressInFrame(VirtualTablet::ButtonSource::Mouse);
          } else {
            tablet_->release(VirtualTablet::ButtonSource::Mouse);
          }
        }
        break;
      default:
        break;
    }
  }

  void onWindowEvent(const SDL_WindowEvent& w) {
    switch (w.event) {
      case SDL_WINDOWEVENT_CLOSE:
        keyboard_.trap().markStop(0);
        break;
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED:
        forceRedraw_ = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        // Key and button releases go elsewhere now: let go of every button.
        if (tablet_) {
          tablet_->release(VirtualTablet::ButtonSource::Mouse);
          releaseKeyButtons();
        }
        break;
      default:
        break;
    }
  }

  void onText(const char* text) {
    std::string_view all(text);
    std::string sjis;
    while (!all.empty()) {
      std::size_t n = std::min(sjis::utf8Length(static_cast<std::uint8_t>(all[0])), all.size());
      std::string_view one = all.substr(0, n);
      all.remove_prefix(n);
      if (static_cast<unsigned char>(one[0]) < 0x20 || one[0] == 0x7F) continue;
      if (tablet_ && keysAreButtons_ && n == 1 && std::string_view("zZ123").find(one[0]) != std::string_view::npos) {
        continue;  // a cursor button, not text
      }
      sjis.clear();
      if (!sjis::fromUtf8(one, sjis) || sjis.empty() || sjis.size() > 2) {
        keyboard_.pushUnheld();  // not taken: the answer is refused
        continue;
      }
      keyboard_.pushCharacter(sjis);
    }
  }

  void onKeyDown(const SDL_KeyboardEvent& k) {
    switch (k.keysym.sym) {
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        keyboard_.pushReturn();
        return;
      case SDLK_BACKSPACE:
        keyboard_.pushBackspace();
        return;
      case SDLK_F10:
        if (!k.repeat) keyboard_.pressF10();
        return;
      case SDLK_F12:
        if (!k.repeat) keyboard_.pressF12();
        return;
      case SDLK_F9:
        if (!k.repeat && sheetKey_) sheetKey_();
        return;
      default:
        break;
    }
    VirtualTablet::ButtonSource source;
    if (tablet_ && keysAreButtons_ && !k.repeat && buttonKey(k.keysym.sym, source)) pressInFrame(source);
  }

  void pointerAt(int windowX, int windowY) {
    pointerX_ = screenX(windowX);
    pointerY_ = screenY(windowY);
    tablet_->pointerAt(pointerX_, pointerY_);
  }

  // A real tablet's area is the frame: a press with the pointer outside it
  // (over the texts, say) is a slip, not a press, and the status line says
  // why nothing happened.
  void pressInFrame(VirtualTablet::ButtonSource source) {
    using V = ViewMapping;
    const bool inFrame = pointerX_ >= static_cast<float>(V::kFrameLeft) &&
                         pointerX_ <= static_cast<float>(V::kFrameRight) &&
                         pointerY_ >= static_cast<float>(V::kFrameTop) &&
                         pointerY_ <= static_cast<float>(V::kFrameBottom);
    if (inFrame) {
      tablet_->press(source);
    } else if (model_) {
      model_->status().setEvent(texts().press_outside_frame);
    }
  }

  // Lets go of the buttons held by the keys Z, 1, 2, 3.
  void releaseKeyButtons() {
    for (auto s : {VirtualTablet::ButtonSource::KeyZ, VirtualTablet::ButtonSource::Key1,
                   VirtualTablet::ButtonSource::Key2, VirtualTablet::ButtonSource::Key3}) {
      tablet_->release(s);
    }
  }

  // Where the caret is to be drawn: row * 256 + column of the cursor while
  // an answer is typed, 0 when there is none.
  int caretAt() const {
    if (!model_ || !model_->caret()) return 0;
    const int row = model_->cursorRow(), column = model_->cursorColumn();
    if (row < 1 || row > ScreenModel::kRows || column < 1 || column > ScreenModel::kColumns) return 0;
    return row * 256 + column;
  }

  // The built-in tablet's pointer, live on the status line.
  void showPointer() {
    if (model_) {
      model_->status().setPointer(static_cast<float>(tablet_->unitsX()), static_cast<float>(tablet_->unitsY()));
    }
  }

  float screenX(int windowX) const { return static_cast<float>(windowX) / static_cast<float>(zoom_); }
  float screenY(int windowY) const { return static_cast<float>(windowY) / static_cast<float>(zoom_); }

  Keyboard& keyboard_;
  int zoom_;
  VirtualTablet* tablet_;
  ScreenRenderer renderer_;
  SDL_Window* window_ = nullptr;
  std::uint32_t windowId_ = 0;
  std::function<void()> sheetKey_;
  SDL_Cursor* cursor_ = nullptr;
  int fd_ = -1;
  ScreenModel* model_ = nullptr;
  // The pointer in screen pixels, as last given to the built-in tablet.
  float pointerX_ = 0;
  float pointerY_ = 0;
  std::vector<std::uint8_t> colours_;
  std::uint64_t drawnVersion_ = 0;
  std::uint64_t drawnStatusVersion_ = 0;
  int drawnCaret_ = 0;
  bool drawnOnce_ = false;
  bool forceRedraw_ = false;
  bool wakeNow_ = false;
  bool keysAreButtons_ = false;
  bool pressed_ = false;
  std::int64_t lastDrawMs_ = 0;
  std::int64_t lastKeyMs_ = -kInputMethodGraceMs;
};

}  // namespace

std::unique_ptr<WindowDisplay> makeWindowDisplay(Keyboard& keyboard, int zoom, VirtualTablet* tablet,
                                                 const char* title) {
  return std::make_unique<SdlWindowDisplay>(keyboard, zoom, tablet, title);
}

bool windowAvailable() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return visibleDriver();
  setHints();
  if (!initVideo()) return false;
  const bool visible = visibleDriver();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  return visible;
}

}  // namespace mirudan::platform

#if defined(__SANITIZE_ADDRESS__)
// SDL opens the bus connection for its input method and screen saver support
// at video start-up and, on purpose, never shuts libdbus down (other
// libraries may share it); what libdbus keeps is no leak of this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// Keeps standard error as the run wrote it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
