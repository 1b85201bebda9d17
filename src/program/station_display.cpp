#include "program/station_display.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "devices/screen/failure_screen.h"
#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "devices/window/window_display.h"
#include "devices/scan/scan_session.h"
#include "program/sheet_station.h"

namespace mirudan::program {

namespace {

// The two calls into the window's library, which a build without the window
// does not have.
#ifdef MIRUDAN_HAVE_WINDOW
bool windowAnswers() { return platform::windowAvailable(); }

std::unique_ptr<platform::WindowDisplay> makeWindow(platform::Keyboard& keyboard, int zoom,
                                                    platform::VirtualTablet* builtIn) {
  return platform::makeWindowDisplay(keyboard, zoom, builtIn);
}
#else
bool windowAnswers() { return false; }

std::unique_ptr<platform::WindowDisplay> makeWindow(platform::Keyboard&, int, platform::VirtualTablet*) {
  throw platform::PlatformFailure(platform::FailureKind::DeviceUnavailable,
                                  "window: this mirudan was built without the window display");
}
#endif

// What the graphical session does when a window is asked of it.
enum class Session { Answers, Refuses, Silent };

// The window's library connects in a child process, which is ended once
// the bound has passed: an X server that accepts the connection but never
// answers would keep the connection waiting for ever.
Session probeSession() {
  constexpr int kBoundMs = 2000;
  const pid_t child = ::fork();
  if (child < 0) return windowAnswers() ? Session::Answers : Session::Refuses;
  if (child == 0) ::_exit(windowAnswers() ? 0 : 1);
  for (int waited = 0; waited < kBoundMs; waited += 10) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Session::Answers : Session::Refuses;
    if (done < 0 && errno != EINTR) return Session::Refuses;
    ::poll(nullptr, 0, 10);
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return Session::Silent;
}

}  // namespace

bool windowCanOpen() {
  return !std::getenv("MIRUDAN_DISPLAY") && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) &&
         probeSession() == Session::Answers;
}

StationDisplay::StationDisplay(const platform::Settings& settings, platform::Keyboard& keyboard,
                               platform::Reactor& reactor, platform::VirtualTablet* builtIn,
                               platform::ScanSession* scan)
    : settings_(settings), scan_(scan != nullptr) {
  switch (settings.display) {
    case platform::DisplayKind::Window: {
      // Chosen by MIRUDAN_DISPLAY, the window is not asked of a session that
      // never answers.
      if (std::getenv("MIRUDAN_DISPLAY") && probeSession() == Session::Silent) {
        const char* display = std::getenv("DISPLAY");
        throw platform::PlatformFailure(platform::FailureKind::DeviceUnavailable,
                                        std::string("window: the graphical session (DISPLAY=") +
                                            (display ? display : "") + ") does not answer within 2 s");
      }
      std::unique_ptr<platform::WindowDisplay> window = makeWindow(keyboard, settings.zoom, builtIn);
      window_ = window.get();
      display_ = std::move(window);
#ifdef MIRUDAN_HAVE_WINDOW
      if (scan) {
        // The scan, and its tablet driven by the sheet window's mouse
        // unless a pointer file drives it.
        if (scan->liveTablet()) sheetCursor_ = platform::scanSheetCursor(*scan->liveTablet());
        const auto* sheet = std::get_if<platform::ScannedSheet>(&settings.tablet);
        sheet_ = std::make_unique<platform::SheetStation>(keyboard, reactor, *window_, &scan->image(),
                                                          sheet ? sheet->path : std::string(), sheetCursor_.get(),
                                                          &scan->maps());
        // Snapping follows the window's zoom where its mouse is the pointer;
        // a pointer file's positions snap at the scan's own scale.
        if (scan->liveTablet()) sheet_->setSnap(&scan->snap());
      } else {
        // Over a blank sheet the mouse in the sheet window drives the
        // built-in tablet as over the station's frame.
        if (builtIn) sheetCursor_ = platform::virtualSheetCursor(*builtIn, platform::blankSheetMapping());
        sheet_ = std::make_unique<platform::SheetStation>(keyboard, reactor, *window_, nullptr, std::string(),
                                                          sheetCursor_.get());
      }
#else
      (void)reactor;
      (void)scan;
#endif
      break;
    }
    case platform::DisplayKind::Terminal:
      display_ = platform::makeTerminalDisplay(keyboard, STDIN_FILENO, STDOUT_FILENO);
      break;
    case platform::DisplayKind::None:
      display_ = platform::makeNoDisplay(keyboard, STDIN_FILENO);
      break;
  }
}

StationDisplay::~StationDisplay() { restore(); }

#ifdef MIRUDAN_HAVE_WINDOW
void StationDisplay::present(platform::ScreenModel& screen) {
  display_->present(screen);
  if (sheet_) sheet_->present();
}

void StationDisplay::openSheetIfWanted() {
  if (sheet_ && settings_.sheet.value_or(scan_)) sheet_->open();
}

platform::SheetOverlay* StationDisplay::sheetOverlay() { return sheet_ ? &sheet_->overlay() : nullptr; }

void StationDisplay::restore() {
  if (sheet_) sheet_->restore();
  display_->restore();
}

std::function<void()> StationDisplay::digitizingBegins(platform::Keyboard& keyboard) {
  platform::WindowDisplay* window = window_;
  platform::SheetStation* sheet = sheet_.get();
  return [window, sheet, &keyboard] {
    keyboard.digitizing();
    if (window) window->setKeysAreButtons(true);
    if (sheet) sheet->setKeysAreButtons(true);
  };
}

std::function<void(bool)> StationDisplay::keysAreButtons() {
  if (!window_) return {};
  platform::WindowDisplay* window = window_;
  platform::SheetStation* sheet = sheet_.get();
  return [window, sheet](bool on) {
    window->setKeysAreButtons(on);
    if (sheet) sheet->setKeysAreButtons(on);
  };
}
#else
void StationDisplay::present(platform::ScreenModel& screen) { display_->present(screen); }
void StationDisplay::openSheetIfWanted() {}
platform::SheetOverlay* StationDisplay::sheetOverlay() { return nullptr; }
void StationDisplay::restore() { display_->restore(); }

std::function<void()> StationDisplay::digitizingBegins(platform::Keyboard& keyboard) {
  return [&keyboard] { keyboard.digitizing(); };
}

std::function<void(bool)> StationDisplay::keysAreButtons() { return {}; }
#endif

void StationDisplay::holdFailure(platform::ScreenModel& screen, const std::string& message,
                                 const std::string& detail, platform::Reactor& reactor) {
  if (!window_) return;
  platform::showFailure(screen, message, detail);
  window_->setKeysAreButtons(false);
  window_->takeAnyPress();  // only a press from now on counts
  const platform::KeyTrap& trap = reactor.trap();
  const bool stopped = trap.stopMarked();
  while (!stopped && !trap.stopMarked() && !window_->takeAnyPress()) {
    reactor.waitOnce(-1, 0, -1);
  }
}

}  // namespace mirudan::program
