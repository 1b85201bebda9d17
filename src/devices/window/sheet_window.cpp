/*
 * Runs the sheet window on SDL and draws it in software. Events come in through pump() or
 * takeEvent() and end in onEvent(), which changes the view, the pointer or the buttons and sets
 * flags; painting waits until present() finds a flag set and a frame due. Painting has two layers:
 * base_ holds the sheet with its overlay and is redone when stale, and frame_ is a copy of it with
 * the crosshair and status line added, so moving the pointer costs no repaint of the sheet. SDL
 * gives the mouse in points; movedTo() turns them into drawable pixels, and view_ turns those into
 * scan pixels.
 */
#include "devices/window/sheet_window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "devices/screen/font.h"
#include "devices/screen/screen_renderer.h"
#include "devices/window/sheet_paint.h"
#include "devices/window/sheet_tiles.h"
#include "devices/window/sheet_view.h"
#include "devices/window/window_events.h"
#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "sjis.h"

namespace mirudan::platform {

namespace {

// present() and timeoutMs() both count from this, and must agree: a shorter wait in one would wake
// the loop for a frame the other refuses.
constexpr int kFrameIntervalMs = 16;
// Milliseconds a frame reads tiles for before it is shown; the rest are
// read for the frames after it.
constexpr int kReadMs = 5;
// Two notches double the zoom, the same as one press of +.
constexpr double kWheelStep = 1.4142135623730951;  // a notch of the wheel: the square root of two
constexpr std::uint32_t kOffSheet = 0x404040;       // around the sheet
constexpr std::uint32_t kStripBackground = 0x000000;
constexpr std::uint32_t kSnapMark = 0x00FF40;       // where a snapped press would land
constexpr int kStripHeight = 20;  // the status line below the sheet, in points

// The mask keeps the index within 0 to 7 for whatever number a line carries; 9 gives entry 1.
std::uint32_t paletteColour(int colour) { return ScreenRenderer::kPalette[colour & 7]; }

// A line's halo: dark under light colours, light under dark ones, so the
// drawing shows on white paper and on black ink alike.
std::uint32_t haloFor(std::uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // The weights add up to 1000, so the sum runs from 0 to 255000 and the limit is brightness 128.
  // Pure green gives 149685 and a black halo, pure red 76245 and a white one.
  return 299 * r + 587 * g + 114 * b > 128000 ? 0x000000 : 0xFFFFFF;
}

// A sheet without stored pixels: each read is answered with white, whatever the level or window
// asked for, so its size costs no memory.
class BlankLevels : public SheetLevels {
 public:
  BlankLevels(std::int64_t w, std::int64_t h) : w_(w), h_(h), n_(levelCount(w, h)) {}
  int count() const override { return n_; }
  std::int64_t width() const override { return w_; }
  std::int64_t height() const override { return h_; }
  void read(int, const PixelWindow&, std::span<std::uint8_t> out) override {
    std::fill(out.begin(), out.end(), std::uint8_t{255});
  }

 private:
  std::int64_t w_, h_;
  int n_;
};

// Holds references to the keyboard and the overlay and a plain pointer to the cursor, so these
// must outlive it. While the window exists its address is registered as the event sink for id_;
// restore() takes it back.
class SdlSheetWindow : public SheetWindow, public WindowEventSink {
 public:
  SdlSheetWindow(Keyboard& keyboard, SheetOverlay& overlay, const SheetMapping& mapping, SheetCursor* cursor,
                 const std::string& title)
      : keyboard_(keyboard), overlay_(overlay), mapping_(mapping), cursor_(cursor), font_(Font::system()) {
    // SDL counts these starts, so each success needs one SDL_QuitSubSystem: in the failure branch
    // below, or else in restore().
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      throw PlatformFailure(FailureKind::DeviceUnavailable, std::string("sheet window: ") + SDL_GetError());
    }
    // Kept when the screen's usable area can't be had or is tiny.
    int w = 1200, h = 900;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 200 && usable.h > 200) {
      // Most of the screen, in the sheet's proportions.
      const double sheetAspect = static_cast<double>(mapping.widthPx) / static_cast<double>(mapping.heightPx);
      h = usable.h * 85 / 100;
      // For a usable 1920 x 1080 and a sheet of 6134 x 4267, h is 918 and the width min(1632, 1320
      // + 1) = 1321. A very wide sheet is held to 85% of the screen's width.
      w = std::min(usable.w * 85 / 100, static_cast<int>(std::lround(h * sheetAspect)) + 1);
      w = std::max(w, 480);
    }
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                               SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
      // Copied before the subsystem is shut down, which may change SDL's error text. The
      // destructor does not run when a constructor throws, so the shutdown has to happen here.
      std::string reason = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      throw PlatformFailure(FailureKind::DeviceUnavailable, "sheet window: " + reason);
    }
    SDL_SetWindowMinimumSize(window_, 320, 240);
    id_ = SDL_GetWindowID(window_);
    setWindowSink(id_, this);
    crosshair_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    view_.setSheet(static_cast<double>(mapping.widthPx), static_cast<double>(mapping.heightPx));
    open_ = true;
    // base_ and frame_ are empty until this call gives them the window's real size in pixels.
    resized();
  }

  ~SdlSheetWindow() override { restore(); }

  // Brings back a window that was closed by the user, since that merely hides it. After restore()
  // there is nothing left to show and the call does nothing.
  void open() override {
    if (!window_) return;
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    open_ = true;
    dirty_ = true;
  }
  bool isOpen() const override { return window_ && open_; }

  // The picture stays the caller's and is not deleted here. The tiles of the old one are dropped
  // first; with null none are made, and paintSheet() then draws a plain white area.
  void setLevels(SheetLevels* levels) override {
    levels_ = levels;
    tiles_.reset();
    if (levels_) tiles_ = std::make_unique<SheetTiles>(*levels_);
    dirty_ = true;
  }

  // For long work that does not return to the event loop: it empties the queue itself, so closing
  // the window or asking for a stop is noticed here. It paints over frame_, which the next draw()
  // fills again from base_.
  bool showProgress(double done, std::string_view what) override {
    if (!window_) return false;
    pump();
    if (!open_ || keyboard_.trap().stopMarked()) return false;
    const std::int64_t now = monotonicMs();
    // At most 20 bars a second, so frequent calls don't slow the work; a finished bar is drawn
    // regardless of the time.
    if (now - lastProgressMs_ < 50 && done < 1) return true;
    lastProgressMs_ = now;
    resizedIfNeeded();
    Canvas c = canvas(frame_);
    c.fill(0, 0, c.width, c.height, kOffSheet);
    const int s = ratio_;
    // Two thirds of the window but at most 600 points: at ratio 1, a width of 1200 gives 600 and a
    // width of 600 gives 400.
    const int bw = std::min(c.width * 2 / 3, 600 * s), bh = 24 * s;
    const int bx = (c.width - bw) / 2, by = c.height / 2 - bh / 2;
    c.fill(bx - s, by - s, bw + 2 * s, bh + 2 * s, 0xFFFFFF);
    c.fill(bx, by, bw, bh, 0x000000);
    c.fill(bx, by, static_cast<int>(bw * std::clamp(done, 0.0, 1.0)), bh, 0x00A0FF);
    char percent[16];
    // Rounded down, so 100% appears when the work is done and not before: 0.999 shows as 99%.
    std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(std::floor(std::clamp(done, 0.0, 1.0) * 100)));
    std::string line = std::string(what) + percent;
    c.text(font_, bx, by - 24 * s, line, 0xFFFFFF, s);
    show();
    return true;
  }

  void present() override {
    // Events first: they may close the window or set the flags that wanted() looks at.
    pump();
    if (!isOpen()) return;
    if (!wanted()) return;
    const std::int64_t now = monotonicMs();
    // Leaving early clears no flag, so the change is still wanted at the next call.
    if (drawnOnce_ && now - lastDrawMs_ < kFrameIntervalMs) return;  // timeoutMs() wakes us in time
    draw();
    // The time the frame began, not ended, so the time spent painting counts towards the interval.
    lastDrawMs_ = now;
  }

  void handle(const pollfd*, std::size_t) override { present(); }

  // -1 asks for no wake-up. Otherwise it is the rest of the frame interval: last frame at 1000 and
  // now 1006 gives 10, now 1020 gives 0.
  int timeoutMs() override {
    if (!isOpen() || !wanted()) return -1;
    const std::int64_t left = lastDrawMs_ + kFrameIntervalMs - monotonicMs();
    return static_cast<int>(std::max<std::int64_t>(0, left));
  }

  void setKeysAreButtons(bool on) override {
    // Needed before the flag changes: once it is off, onKey() drops Z, 1, 2 and 3 as text, their
    // key-up included, and a held button would stay down.
    if (keysAreButtons_ && !on) releaseKeys();
    keysAreButtons_ = on;
  }

  void setSnap(snap::SheetSnapping* snap) override {
    snap_ = snap;
    // Clears a ring left by the previous snapping and tells the new one the zoom.
    aimSnap();
  }

  // The order matters: buttons are released while the cursor can still be told, and the sink is
  // removed before the window goes, so no event reaches a dead object. The null window_ makes a
  // second call return at once. As the destructor comes here too, the cursor must still exist
  // then, unless restore() ran earlier.
  void restore() override {
    if (!window_) return;
    releaseAll();
    setWindowSink(id_, nullptr);
    if (crosshair_) SDL_FreeCursor(crosshair_);
    crosshair_ = nullptr;
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    open_ = false;
  }

  void takeEvent(const SDL_Event& e) override { onEvent(e); }

 private:
  // --- drawing ---

  bool wanted() const {
    // While tiles are missing this stays true, which keeps frames coming until the picture is
    // whole. draw() settles the other conditions.
    return dirty_ || !drawnOnce_ || overlay_.version() != drawnOverlay_ || pointerMoved_ || !tilesComplete_;
  }

  Canvas canvas(std::vector<std::uint32_t>& buffer) const {
    return Canvas{buffer.data(), width_, height_, width_};
  }

  // Asks SDL for the size instead of trusting that the size event has been handled, since painting
  // and showing need buffers that fit the window.
  void resizedIfNeeded() {
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    if (pw != width_ || ph != height_) resized();
  }

  // Works out everything that depends on the window's size. With 1200 points over 2400 pixels,
  // pointScale_ is 2, ratio_ 2 and the strip 40 pixels; a scale of 1.25 keeps ratio_ at 1. Both
  // buffers are wiped, hence the dirty_ at the end.
  void resized() {
    int ww = 0, wh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    // A size of zero is raised to one, so neither buffer is ever empty.
    width_ = std::max(pw, 1);
    height_ = std::max(ph, 1);
    pointScale_ = ww > 0 ? static_cast<double>(pw) / ww : 1.0;
    ratio_ = std::max(1, static_cast<int>(std::lround(pointScale_)));
    // Leaves at least one row for the sheet in a very low window.
    strip_ = std::min(height_ - 1, kStripHeight * ratio_);
    view_.setWindow(width_, height_ - strip_);
    base_.assign(static_cast<std::size_t>(width_) * height_, kOffSheet);
    frame_.assign(base_.size(), kOffSheet);
    dirty_ = true;
  }

  void draw() {
    resizedIfNeeded();
    // Pointer motion alone is left out: it changes what lies on top, not base_.
    const bool baseStale = dirty_ || overlay_.version() != drawnOverlay_ || !tilesComplete_ || !drawnOnce_;
    if (baseStale) {
      drawnOverlay_ = overlay_.version();
      dirty_ = false;
      // The sheet goes first because it covers the whole area, so the overlay has to be drawn
      // again after each repaint, even one that just added tiles.
      paintSheet();
      paintOverlay();
    }
    // The fresh copy also removes the old crosshair. Both buffers have the same size because
    // resized() sets them together.
    std::memcpy(frame_.data(), base_.data(), base_.size() * sizeof(std::uint32_t));
    paintCursor();
    // After paintSheet(), because the line reports whether tiles are still missing.
    paintStrip();
    pointerMoved_ = false;
    drawnOnce_ = true;
    show();
  }

  void show() {
    // Fetched for each frame, since SDL makes the old surface invalid when the window is resized.
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s) return;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    // The surface and the buffers can differ in size for a moment during a resize; the smaller
    // measure keeps the copy inside both.
    const int w = std::min(s->w, width_), h = std::min(s->h, height_);
    // RGB888 in SDL takes 32 bits a pixel, 0x00RRGGBB, hence four bytes a pixel in the row length.
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, frame_.data(), width_ * 4, s->format->format, s->pixels, s->pitch);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(window_);
  }

  void paintSheet() {
    Canvas c{base_.data(), width_, height_ - strip_, width_};
    if (!tiles_) {
      // No picture yet: the sheet as a white area.
      c.fill(0, 0, c.width, c.height, kOffSheet);
      // A pixel belongs to the sheet when its middle does. Edges at 10.3 and 20.7 give 10 and 21,
      // so pixels 10 to 20 are filled.
      const int x0 = static_cast<int>(std::ceil(view_.windowX(0) - 0.5)), y0 = static_cast<int>(std::ceil(view_.windowY(0) - 0.5));
      const int x1 = static_cast<int>(std::ceil(view_.windowX(view_.sheetWidth()) - 0.5));
      const int y1 = static_cast<int>(std::ceil(view_.windowY(view_.sheetHeight()) - 0.5));
      c.fill(x0, y0, x1 - x0, y1 - y0, 0xFFFFFF);
      // Nothing is left to read; a false from an earlier picture would otherwise keep wanted()
      // true for good.
      tilesComplete_ = true;
      return;
    }
    static std::uint32_t grey[256];
    static bool made = false;
    if (!made) {
      // Repeats the grey value in red, green and blue: 128 becomes 0x808080.
      for (std::uint32_t i = 0; i < 256; ++i) grey[i] = (i << 16) | (i << 8) | i;
      made = true;
    }
    tilesComplete_ = tiles_->paint(view_, base_.data(), width_, grey, kOffSheet, kReadMs);
  }

  // A point of the drawing (the modes' millimetres) on the window.
  bool place(const SheetOverlay::Point& p, double& wx, double& wy) const {
    double tx, ty;
    // The steps are drawing millimetres, tablet millimetres, tablet units, scan pixels, window
    // pixels. The first can fail, and then the point is not drawn.
    if (!overlay_.toTablet(p.x, p.y, tx, ty)) return false;
    wx = view_.windowX(mapping_.scanU(tx * SheetMapping::kUnitsPerMm));
    wy = view_.windowY(mapping_.scanV(ty * SheetMapping::kUnitsPerMm));
    // An infinite or undefined position is refused here, before it gets to the line drawing.
    return std::isfinite(wx) && std::isfinite(wy);
  }
  // The same path without the first step, for marks, whose positions are already in tablet
  // millimetres.
  bool placeTablet(const SheetOverlay::Point& p, double& wx, double& wy) const {
    wx = view_.windowX(mapping_.scanU(p.x * SheetMapping::kUnitsPerMm));
    wy = view_.windowY(mapping_.scanV(p.y * SheetMapping::kUnitsPerMm));
    return std::isfinite(wx) && std::isfinite(wy);
  }

  // Lines of the drawing two screen pixels wide, so their colour shows
  // over the ink they trace.
  int lineWidth() const { return 2 * ratio_; }

  void stroke(const Canvas& c, double x0, double y0, double x1, double y1, std::uint32_t rgb) const {
    const int t = lineWidth();
    // Two pixels wider than the line, so one shows on either side.
    c.line(x0, y0, x1, y1, haloFor(rgb), t + 2);
    c.line(x0, y0, x1, y1, rgb, t);
  }

  void paintOverlay() {
    Canvas c{base_.data(), width_, height_ - strip_, width_};
    const double arm = 6.0 * ratio_;
    // Halos first, then the lines, so a line's halo never covers an earlier
    // line; each line in drawing order, a later one over an earlier one.
    for (int pass = 0; pass < 2; ++pass) {
      for (const SheetOverlay::Line& l : overlay_.lines()) {
        double ax, ay, bx, by;
        // A cross arm keeps its size on the screen at any zoom: its ends give just the middle and
        // the direction. From (100, 50) to (104, 50) the middle is (102, 50), and the arm reaches
        // 6 pixels left and right of it at ratio 1. An arm whose ends are not exactly level is
        // drawn upright.
        if (l.shape == SheetOverlay::Shape::CrossArm) {
          const SheetOverlay::Point mid{(l.from.x + l.to.x) / 2, (l.from.y + l.to.y) / 2};
          double mx, my;
          if (!place(mid, mx, my)) continue;
          const bool across = l.from.y == l.to.y;
          ax = across ? mx - arm : mx;
          bx = across ? mx + arm : mx;
          ay = across ? my : my - arm;
          by = across ? my : my + arm;
        } else if (!place(l.from, ax, ay) || !place(l.to, bx, by)) {
          continue;
        }
        const std::uint32_t rgb = paletteColour(l.colour);
        if (pass == 0) {
          c.line(ax, ay, bx, by, haloFor(rgb), lineWidth() + 2);
        } else {
          c.line(ax, ay, bx, by, rgb, lineWidth());
        }
      }
    }
    // The marks: a control point as a cross in a square.
    for (const SheetOverlay::Mark& m : overlay_.marks()) {
      double x, y;
      if (!placeTablet(m.at, x, y)) continue;
      std::uint32_t rgb = 0xFFFFFF;
      if (m.kind == SheetOverlay::MarkKind::PendingControlPoint) rgb = paletteColour(4);
      if (m.kind == SheetOverlay::MarkKind::ExpectedControlPoint) rgb = paletteColour(2);
      if (m.kind == SheetOverlay::MarkKind::LeftOutControlPoint) rgb = paletteColour(3);
      const double r = 10.0 * ratio_, q = 4.0 * ratio_;
      stroke(c, x - r, y, x + r, y, rgb);
      stroke(c, x, y - r, x, y + r, rgb);
      stroke(c, x - q, y - q, x + q, y - q, rgb);
      stroke(c, x + q, y - q, x + q, y + q, rgb);
      stroke(c, x + q, y + q, x - q, y + q, rgb);
      stroke(c, x - q, y + q, x - q, y - q, rgb);
      // Without an arrow these stay on the mark, and the label below then goes to the right.
      double ax = x, ay = y;
      if (m.arrowTo && placeTablet(*m.arrowTo, ax, ay)) {
        // The residual arrow, with its head of 8 screen pixels.
        const std::uint32_t arrow = m.kind == SheetOverlay::MarkKind::ControlPoint ? paletteColour(6) : rgb;
        stroke(c, x, y, ax, ay, arrow);
        const double len = std::hypot(ax - x, ay - y);
        // Shorter arrows go without a head, which would hide the shaft; this also keeps a length
        // of zero out of the division.
        if (len > 10.0 * ratio_) {
          // The unit vector points from the tip back to the mark; turned by half a radian, about
          // 29 degrees, to either side it gives the two barbs.
          const double ux = (x - ax) / len, uy = (y - ay) / len, h = 8.0 * ratio_;
          for (double side : {-0.5, 0.5}) {
            const double cs = std::cos(side), sn = std::sin(side);
            stroke(c, ax, ay, ax + h * (ux * cs - uy * sn), ay + h * (ux * sn + uy * cs), arrow);
          }
        }
      }
      if (!m.label.empty()) {
        // Beside the mark, its middle on the mark's row, on a dark ground:
        // right of it, or left when its arrow points right.
        const int tw = static_cast<int>(m.label.size()) * 8 * ratio_;
        // A label takes 8 x 16 points for each byte. Three letters at ratio 1 with the mark at 100
        // start at 113, or at 100 - 10 - 3 - 24 = 63 when the arrow points right.
        const int tx = static_cast<int>(ax > x ? x - r - 3 * ratio_ - tw : x + r + 3 * ratio_);
        const int ty = static_cast<int>(y - 8 * ratio_);
        c.fill(tx - ratio_, ty, tw + 2 * ratio_, 16 * ratio_, 0x000000);
        c.text(font_, tx, ty, m.label, rgb, ratio_);
      }
    }
  }

  void paintCursor() {
    if (!mouseInside_) return;
    Canvas c{frame_.data(), width_, height_ - strip_, width_};
    const int x = static_cast<int>(std::floor(mouseX_)), y = static_cast<int>(std::floor(mouseY_));
    // mouseInside_ dates from the last motion, and the window may have become lower since.
    if (y >= c.height) return;
    // A crosshair across the whole sheet area, inverting what is under it,
    // with a gap at the pointer so the point traced stays visible.
    const int gap = 4 * ratio_;
    // With the pointer at 100 and ratio 1, columns 96 to 104 stay untouched. The gap also keeps
    // the row and column from crossing, where inverting twice would cancel out.
    c.invertRow(y, 0, x - gap);
    c.invertRow(y, x + gap + 1, c.width);
    c.invertColumn(x, 0, y - gap);
    c.invertColumn(x, y + gap + 1, c.height);
    // Where a press would land with snapping: a ring unlike the crosshair.
    if (snapMark_) {
      // Placed from scan coordinates at each frame, so the ring follows the sheet while its radius
      // stays the same on the screen.
      const double mx = view_.windowX(snapMark_->u), my = view_.windowY(snapMark_->v);
      const double r = 7.0 * ratio_;
      constexpr int kSides = 20;
      for (int i = 0; i < kSides; ++i) {
        const double a0 = 2 * M_PI * i / kSides, a1 = 2 * M_PI * (i + 1) / kSides;
        const double x0 = mx + r * std::cos(a0), y0 = my + r * std::sin(a0);
        const double x1 = mx + r * std::cos(a1), y1 = my + r * std::sin(a1);
        c.line(x0, y0, x1, y1, 0x000000, 2 * ratio_ + 2);
        c.line(x0, y0, x1, y1, kSnapMark, 2 * ratio_);
      }
    }
  }

  // The zoom to snapping, and where a press at the pointer would land (only
  // before a press: while a button is held the stream is snapped instead).
  void aimSnap() {
    // Cleared first, so each early return below leaves no ring.
    snapMark_.reset();
    if (!snap_) return;
    // Given in pixels a point, so it does not depend on the screen's density, and given even while
    // snapping is off.
    snap_->setZoom(view_.scale() / pointScale_);
    if (!snap_->on() || !mouseInside_ || mouseHeld_) return;
    const double u = view_.scanU(mouseX_), v = view_.scanV(mouseY_);
    if (mapping_.onSheet(u, v)) snapMark_ = snap_->preview({u, v});
  }

  void paintStrip() {
    Canvas c = canvas(frame_);
    c.fill(0, height_ - strip_, width_, strip_, kStripBackground);
    c.fill(0, height_ - strip_, width_, std::max(1, ratio_ / 2), paletteColour(ScreenRenderer::kStatusRuleColour));
    const double u = view_.scanU(mouseX_), v = view_.scanV(mouseY_);
    std::string line;
    char buf[160];
    if (mouseInside_ && mapping_.onSheet(u, v)) {
      const double tx = mapping_.unitsX(u) / SheetMapping::kUnitsPerMm, ty = mapping_.unitsY(v) / SheetMapping::kUnitsPerMm;
      // Without a calibration, the line shows tablet millimetres.
      double dx = tx, dy = ty;
      const bool calibrated = overlay_.calibrated() && overlay_.toDrawing(tx, ty, dx, dy);
      std::snprintf(buf, sizeof buf, "X %9.2f  Y %9.2f mm%s   scan %.1f, %.1f", dx, dy, calibrated ? " (calibrated)" : "",
                    u, v);
      line = buf;
    } else {
      line = "X         -  Y         -";
    }
    // 100% is one scan pixel a point: a scale of 2 on a screen with two pixels a point.
    std::snprintf(buf, sizeof buf, "   zoom %.4g%%", view_.scale() / pointScale_ * 100);
    line += buf;
    if (snap_) line += snap_->on() ? "   snap: ink" : "   snap: off";
    if (!tilesComplete_) line += "   reading...";
    // Centres the 16-point text: the offset is 2 in a strip of 20 at ratio 1. The last term makes
    // room for the rule above it, giving 4 + 1 = 5 at ratio 2.
    const int y = height_ - strip_ + std::max(0, (strip_ - 16 * ratio_) / 2) + ratio_ / 2;
    c.text(font_, 4 * ratio_, y, line, paletteColour(ScreenRenderer::kStatusColour), ratio_);
  }

  // --- events ---

  void pump() {
    SDL_Event e;
    while (window_ && SDL_PollEvent(&e)) {
      if (routeElsewhere(e, id_)) continue;
      if (eventWindow(e) == id_) {
        onEvent(e);
      } else if (e.type == SDL_QUIT) {
        // A quit request belongs to no window; it becomes a stop mark, which showProgress() also
        // looks at.
        keyboard_.trap().markStop(0);
      }
    }
  }

  // Mouse positions in points to drawable pixels.
  double drawable(int points) const { return points * pointScale_; }

  // With two pixels a point, point 100 becomes 201, the middle of pixels 200 and 201. The test for
  // being inside looks just at the status line; the sheet's own edges are left to onSheet(). Off
  // the sheet the cursor is told nothing and keeps its last position.
  void movedTo(int px, int py) {
    mouseX_ = drawable(px) + pointScale_ / 2;  // the middle of the pointer's pixel
    mouseY_ = drawable(py) + pointScale_ / 2;
    mouseInside_ = mouseY_ < height_ - strip_;
    pointerMoved_ = true;
    if (cursor_ && mouseInside_) {
      const double u = view_.scanU(mouseX_), v = view_.scanV(mouseY_);
      if (mapping_.onSheet(u, v)) cursor_->pointerAt(u, v);
    }
    aimSnap();
  }

  void zoomBy(double factor) {
    // Keys can zoom while the pointer is elsewhere; the middle of the view then stays in place.
    const double x = mouseInside_ ? mouseX_ : view_.windowWidth() / 2;
    const double y = mouseInside_ ? mouseY_ : view_.windowHeight() / 2;
    view_.zoomAt(factor, x, y);
    viewChanged();
  }

  void viewChanged() {
    dirty_ = true;
    aimSnap();
    // The pointer now lies over another place of the sheet.
    if (mouseInside_ && cursor_) {
      const double u = view_.scanU(mouseX_), v = view_.scanV(mouseY_);
      if (mapping_.onSheet(u, v)) cursor_->pointerAt(u, v);
    }
  }

  void onEvent(const SDL_Event& e) {
    switch (e.type) {
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            // Before hiding, since the events that would end a press or a drag may never come to a
            // hidden window.
            releaseAll();
            SDL_HideWindow(window_);
            open_ = false;
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
            resized();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SHOWN:
            dirty_ = true;
            break;
          case SDL_WINDOWEVENT_ENTER:
            if (crosshair_) SDL_SetCursor(crosshair_);
            break;
          case SDL_WINDOWEVENT_LEAVE:
            mouseInside_ = false;
            // The crosshair has to be erased, which takes a new frame but no new base_.
            pointerMoved_ = true;
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            // A key let go in another window sends its key-up there, and the button would stay
            // pressed here.
            releaseAll();
            break;
          default:
            break;
        }
        break;
      case SDL_MOUSEMOTION: {
        // Saved before movedTo() overwrites them; the difference moves the sheet along with the
        // pointer.
        const double oldX = mouseX_, oldY = mouseY_;
        movedTo(e.motion.x, e.motion.y);
        if (panning_) {
          view_.panBy(mouseX_ - oldX, mouseY_ - oldY);
          dirty_ = true;
        }
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
        movedTo(e.button.x, e.button.y);
        if (e.button.button == SDL_BUTTON_MIDDLE || (e.button.button == SDL_BUTTON_LEFT && spaceHeld_)) {
          panning_ = true;
          // Remembered so that letting go of another button during the drag does not end it.
          panButton_ = e.button.button;
          // Keeps motion and the button's release coming when the drag leaves the window.
          SDL_CaptureMouse(SDL_TRUE);
        } else if (e.button.button == SDL_BUTTON_LEFT) {
          // A click outside the sheet (or on the status line) is no press.
          const double u = view_.scanU(mouseX_), v = view_.scanV(mouseY_);
          if (cursor_ && mouseInside_ && mapping_.onSheet(u, v)) {
            cursor_->pointerAt(u, v);
            cursor_->press(SheetCursor::Source::Mouse);
            // Set solely when a press was really sent. The button's release relies on it, and on
            // its proof that cursor_ is not null.
            mouseHeld_ = true;
            SDL_CaptureMouse(SDL_TRUE);
          }
        } else if (e.button.button == SDL_BUTTON_RIGHT && keysAreButtons_) {
          keyboard_.pushBackspace();
        }
        break;
      case SDL_MOUSEBUTTONUP:
        movedTo(e.button.x, e.button.y);
        if (panning_ && e.button.button == panButton_) {
          panning_ = false;
          SDL_CaptureMouse(SDL_FALSE);
        } else if (e.button.button == SDL_BUTTON_LEFT && mouseHeld_) {
          cursor_->release(SheetCursor::Source::Mouse);
          mouseHeld_ = false;
          SDL_CaptureMouse(SDL_FALSE);
        }
        break;
      case SDL_MOUSEWHEEL: {
        // Fractions come from touchpads: half a notch zooms by about 1.19. A flipped wheel reports
        // the opposite sign, which is turned back here.
        double notches = e.wheel.preciseY;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        if (notches != 0) zoomBy(std::pow(kWheelStep, notches));
        break;
      }
      case SDL_TEXTINPUT:
        // While an answer is typed (the dialogue, a control point's sheet
        // coordinates) what is typed here is the answer's, as in the
        // station's window.
        if (!keysAreButtons_) onText(e.text.text);
        break;
      case SDL_KEYDOWN:
        onKey(e.key, true);
        break;
      case SDL_KEYUP:
        onKey(e.key, false);
        break;
      default:
        break;
    }
  }

  static bool buttonKey(SDL_Keycode sym, SheetCursor::Source& source) {
    switch (sym) {
      case SDLK_z:
        source = SheetCursor::Source::KeyZ;
        return true;
      case SDLK_1:
        source = SheetCursor::Source::Key1;
        return true;
      case SDLK_2:
        source = SheetCursor::Source::Key2;
        return true;
      case SDLK_3:
        source = SheetCursor::Source::Key3;
        return true;
      default:
        return false;
    }
  }

  // Splits UTF-8 text into characters and passes each on as Shift-JIS. The hiragana letter a
  // arrives as E3 81 82 and goes on as 82 A0.
  void onText(const char* text) {
    std::string_view all(text);
    std::string sjis;
    while (!all.empty()) {
      // The limit keeps a sequence cut off at the end from reading past the text.
      const std::size_t n = std::min(sjis::utf8Length(static_cast<std::uint8_t>(all[0])), all.size());
      const std::string_view one = all.substr(0, n);
      all.remove_prefix(n);
      // Control characters are no text; RETURN and BACKSPACE are handled in onKey().
      if (static_cast<unsigned char>(one[0]) < 0x20 || one[0] == 0x7F) continue;
      sjis.clear();
      if (!sjis::fromUtf8(one, sjis) || sjis.empty() || sjis.size() > 2) {
        keyboard_.pushUnheld();  // not taken: the answer is refused
        continue;
      }
      keyboard_.pushCharacter(sjis);
    }
  }

  // Keys that type a character: while an answer is typed they are text
  // (taken from SDL's text events), not the view's keys.
  static bool typesText(SDL_Keycode sym) {
    // Printable ASCII and the keypad. Keypad ENTER lies within the keypad's range but types
    // nothing, so it is taken out and still works as RETURN.
    return (sym >= 0x20 && sym < 0x7F) || (sym >= SDLK_KP_DIVIDE && sym <= SDLK_KP_PERIOD && sym != SDLK_KP_ENTER);
  }

  void onKey(const SDL_KeyboardEvent& k, bool down) {
    const SDL_Keycode sym = k.keysym.sym;
    // Arrows, HOME and the function keys pass this test and go on working while an answer is
    // typed.
    if (!keysAreButtons_ && typesText(sym)) return;
    SheetCursor::Source source;
    if (buttonKey(sym, source)) {
      if (!cursor_) return;
      if (!down) {
        // Sent even when no press went before it, as for a key that went down off the sheet, so a
        // SheetCursor has to accept a release without a press.
        cursor_->release(source);
      } else if (keysAreButtons_ && !k.repeat) {
        // With the pointer outside the window there is no place to check, and the press goes out
        // without a new position.
        if (mouseInside_) {
          const double u = view_.scanU(mouseX_), v = view_.scanV(mouseY_);
          if (!mapping_.onSheet(u, v)) return;  // off the sheet: no press
        }
        cursor_->press(source);
      }
      return;
    }
    if (sym == SDLK_SPACE) {
      spaceHeld_ = down;
      return;
    }
    if (!down) return;
    // The picture moves against the arrow: LEFT shifts it right and uncovers what lies to the
    // left. A view 1200 pixels wide moves by 150.
    const double stepX = view_.windowWidth() / 8, stepY = view_.windowHeight() / 8;
    switch (sym) {
      case SDLK_PLUS:
      case SDLK_EQUALS:
      case SDLK_KP_PLUS:
        zoomBy(2);
        break;
      case SDLK_MINUS:
      case SDLK_KP_MINUS:
        zoomBy(0.5);
        break;
      case SDLK_HOME:
      case SDLK_0:
      case SDLK_KP_0:
        view_.fit();
        viewChanged();
        break;
      case SDLK_LEFT:
        view_.panBy(stepX, 0);
        viewChanged();
        break;
      case SDLK_RIGHT:
        view_.panBy(-stepX, 0);
        viewChanged();
        break;
      case SDLK_UP:
        view_.panBy(0, stepY);
        viewChanged();
        break;
      case SDLK_DOWN:
        view_.panBy(0, -stepY);
        viewChanged();
        break;
      case SDLK_s:
        if (snap_ && !k.repeat) {
          snap_->setOn(!snap_->on());
          aimSnap();
          // Redraws the ring and the status line without repainting the sheet.
          pointerMoved_ = true;
        }
        break;
      case SDLK_BACKSPACE:
        keyboard_.pushBackspace();
        break;
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        keyboard_.pushReturn();
        break;
      case SDLK_F10:
        if (!k.repeat) keyboard_.pressF10();
        break;
      case SDLK_F12:
        if (!k.repeat) keyboard_.pressF12();
        break;
      default:
        break;
    }
  }

  void releaseKeys() {
    if (!cursor_) return;
    for (auto s : {SheetCursor::Source::KeyZ, SheetCursor::Source::Key1, SheetCursor::Source::Key2,
                   SheetCursor::Source::Key3}) {
      cursor_->release(s);
    }
  }

  // Ends all presses and drags without waiting for their events, which may go elsewhere once the
  // window is closed, destroyed or out of focus.
  void releaseAll() {
    if (cursor_) {
      cursor_->release(SheetCursor::Source::Mouse);
      releaseKeys();
    }
    mouseHeld_ = false;
    panning_ = false;
    spaceHeld_ = false;
    SDL_CaptureMouse(SDL_FALSE);
  }

  Keyboard& keyboard_;
  SheetOverlay& overlay_;
  SheetMapping mapping_;
  SheetCursor* cursor_;
  const Font& font_;
  SDL_Window* window_ = nullptr;
  SDL_Cursor* crosshair_ = nullptr;
  std::uint32_t id_ = 0;
  // False while the window is merely hidden, with window_ still valid.
  bool open_ = false;

  SheetLevels* levels_ = nullptr;
  std::unique_ptr<SheetTiles> tiles_;
  SheetView view_;
  int width_ = 1, height_ = 1, strip_ = 0;
  double pointScale_ = 1;  // drawable pixels a point
  int ratio_ = 1;          // the same, whole, for line widths and text
  std::vector<std::uint32_t> base_;   // the sheet and the drawing
  std::vector<std::uint32_t> frame_;  // with the crosshair and the status line

  // base_ no longer matches the view, the picture or the window's size.
  bool dirty_ = true;
  bool drawnOnce_ = false;
  bool tilesComplete_ = true;
  bool pointerMoved_ = false;
  // The overlay's version at the last repaint of base_; a different one now means the drawing has
  // changed.
  std::uint64_t drawnOverlay_ = 0;
  std::int64_t lastDrawMs_ = 0;
  std::int64_t lastProgressMs_ = 0;

  // In drawable pixels, not SDL's points.
  double mouseX_ = 0, mouseY_ = 0;
  bool mouseInside_ = false;
  bool mouseHeld_ = false;
  bool panning_ = false;
  std::uint8_t panButton_ = 0;
  bool spaceHeld_ = false;
  bool keysAreButtons_ = false;
  snap::SheetSnapping* snap_ = nullptr;
  std::optional<snap::ScanPoint> snapMark_;
};

}  // namespace

std::unique_ptr<SheetWindow> makeSheetWindow(Keyboard& keyboard, SheetOverlay& overlay, const SheetMapping& mapping,
                                             SheetCursor* cursor, const std::string& title) {
  return std::make_unique<SdlSheetWindow>(keyboard, overlay, mapping, cursor, title);
}

// 254 dots an inch are 10 a millimetre, so 613.33 x 426.67 mm comes to 6133.3 x 4266.7, rounded up
// to whole pixels.
SheetMapping blankSheetMapping() { return SheetMapping{254.0, 6134, 4267}; }

// Takes just the two sizes from the mapping, which need not outlive the call. The caller owns the
// result and must keep it while a window shows it, since setLevels() stores a plain pointer.
std::unique_ptr<SheetLevels> blankSheetLevels(const SheetMapping& mapping) {
  return std::make_unique<BlankLevels>(mapping.widthPx, mapping.heightPx);
}

}  // namespace mirudan::platform
