// mirudan: wires the platform (settings, display, keyboard, files, tablet
// port, signals) to one run of the system.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/mend.h"
#include "platform/console/console.h"
#include "devices/display/display.h"
#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "platform/system/files.h"
#include "platform/console/keyboard.h"
#include "devices/port/open_port.h"
#include "platform/port/port.h"
#include "devices/port/open_port.h"
#include "devices/port/recording_port.h"
#include "devices/port/status_port.h"
#include "platform/system/reactor.h"
#include "platform/system/whole_files.h"
#include "platform/screen/screen_model.h"
#include "program/settings.h"
#include "program/signals.h"
#include "program/standard_descriptors.h"
#include "devices/screen/failure_screen.h"
#include "devices/screen/snapshot.h"
#include "devices/port/evdev_device.h"
#include "devices/port/pen_tablet.h"
#include "devices/port/virtual_tablet.h"
#ifdef MIRUDAN_HAVE_WINDOW
#include "devices/window/window_display.h"
#endif
#include "digitizer/calibration_file.h"
#include "run/calibration_run.h"
#include "run/run.h"
#include "sjis.h"
#include "texts.h"

using namespace mirudan;

namespace {

// An argument in Shift JIS for the screen and the file system (as typed when
// it has no Shift JIS form).
std::string sjisOrAsTyped(const std::string& utf8) {
  std::string out;
  return sjis::fromUtf8(utf8, out) ? out : utf8;
}

// The command tail: the arguments joined with one blank each, in Shift JIS.
std::string commandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return sjisOrAsTyped(tail);
}

// Reads a calibration file. Returns false with one line for standard error.
// A missing file is an error unless `missingIsEmpty`.
bool loadCalibration(const std::string& path, std::optional<digitizer::Calibration>& out, bool missingIsEmpty,
                     std::string& why) {
  std::string text;
  int e = platform::readWholeFile(path, text);
  if (e == ENOENT && missingIsEmpty) return true;
  if (e != 0) {
    why = std::strerror(e);
    return false;
  }
  out = digitizer::parseCalibration(text, why);
  return out.has_value();
}

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  platform::openClosedStandardDescriptors();
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(platform::usageText().c_str(), stdout);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--mend") {
    // A drawing left without its end (a power cut, a killed run): mended in
    // place, the original kept beside it.
    if (argc != 3 && argc != 4) {
      std::fputs("mirudan: --mend takes the drawing's files: mirudan --mend FILE.DXF FILE.TXT (or one of them, "
                 "or FILE)\n", stderr);
      return 2;
    }
    std::unique_ptr<platform::WholeFiles> files = platform::makePosixWholeFiles();
    output::MendOutcome mended = output::mendFiles(std::vector<std::string>(argv + 2, argv + argc), *files);
    std::fputs(mended.report.c_str(), stdout);
    std::fputs(mended.message.c_str(), stderr);
    return mended.status;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("mirudan %s\n", MIRUDAN_VERSION);
    return 0;
  }

  // mirudan --calibrate FILE: a sheet calibration run instead of a digitizing run.
  const bool calibrate = argc >= 2 && std::string(argv[1]) == "--calibrate";
  if (calibrate && argc != 3) {
    std::fprintf(stderr, "mirudan: --calibrate takes one FILE (mirudan --calibrate FILE)\n");
    return 2;
  }

  platform::Environment env;
  env.get = [](const char* name) -> const char* { return std::getenv(name); };
  env.inputIsTerminal = isatty(STDIN_FILENO);
  env.isInputDevice = [](const std::string& path) { return platform::systemEvdev().isInputDevice(path); };
#ifdef MIRUDAN_HAVE_WINDOW
  // Only asked when the display is not chosen: opening a connection to the
  // graphical session costs a little.
  env.graphicalSession = !std::getenv("MIRUDAN_DISPLAY") &&
                         (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) &&
                         platform::windowAvailable();
#endif
  platform::SettingsError error;
  std::optional<platform::Settings> settings = platform::readSettings(env, error);
  if (!settings) {
    std::fprintf(stderr, "mirudan: %s\n", platform::printable(error.line).c_str());
    return 2;
  }
  // The calibration: the one to map records through in a digitizing run, or
  // the one FILE already holds in a calibration run (its sheet coordinates are
  // kept). Read before anything is shown, created or opened.
  std::optional<digitizer::Calibration> calibration;
  std::string calibrationPath = calibrate ? argv[2] : settings->calibration;
  if (!calibrationPath.empty()) {
    std::string why;
    if (!loadCalibration(calibrationPath, calibration, calibrate, why)) {
      if (calibrate) {
        std::fprintf(stderr, "mirudan: --calibrate %s: %s (the file is left as it is)\n", calibrationPath.c_str(),
                     why.c_str());
      } else {
        std::fprintf(stderr, "mirudan: MIRUDAN_CALIBRATION=%s: %s\n", calibrationPath.c_str(), why.c_str());
      }
      return 2;
    }
  }
  texts();  // the texts are converted once, before anything is shown

  platform::installSignalHandlers();
  platform::Reactor reactor;
  platform::Keyboard keyboard;
  platform::ScreenModel screen;
  platform::Console console(screen, keyboard, reactor);

  std::unique_ptr<platform::Display> display;
  std::unique_ptr<platform::VirtualTablet> tablet;
  std::unique_ptr<platform::PenTablet> pen;
  // From the digitizing phase on the keyboard keeps only the keys that can
  // still be taken.
  std::function<void()> digitizingBegins = [&keyboard] { keyboard.digitizing(); };
  std::function<void(bool)> keysAreButtons;
#ifdef MIRUDAN_HAVE_WINDOW
  platform::WindowDisplay* windowShown = nullptr;
#endif
  try {
    // A pen tablet is found and checked before anything is shown, so a
    // missing device or permission is told at once.
    auto openPen = [&](const auto& source) {
      pen = std::make_unique<platform::PenTablet>(
          reactor, platform::openPenDevice(source, platform::systemEvdev()), settings->penButtons);
      std::string sjis;
      screen.status().setSource(sjis::fromUtf8(pen->description(), sjis) ? sjis : "PEN");
      // The pen's take-back button is BACKSPACE, and its position is the
      // status line's live pointer.
      pen->onTakeBack([&keyboard] { keyboard.pushBackspace(); });
      pen->onPointer([&screen](std::optional<float> x, std::optional<float> y) { screen.status().setPointer(x, y); });
    };
    std::visit(platform::TabletCases{
                   [&](const platform::FoundPenTablet& t) { openPen(t); },
                   [&](const platform::EvdevTablet& t) { openPen(t); },
                   [](const auto&) {},
               },
               settings->tablet);
    if (settings->display == platform::DisplayKind::Window) {
#ifdef MIRUDAN_HAVE_WINDOW
      if (std::holds_alternative<platform::BuiltInTablet>(settings->tablet)) tablet = std::make_unique<platform::VirtualTablet>(reactor);
      auto window = platform::makeWindowDisplay(keyboard, settings->zoom, tablet.get());
      platform::WindowDisplay* w = window.get();
      windowShown = w;
      digitizingBegins = [w, &keyboard] {
        keyboard.digitizing();
        w->setKeysAreButtons(true);
      };
      keysAreButtons = [w](bool on) { w->setKeysAreButtons(on); };
      display = std::move(window);
#else
      throw platform::PlatformFailure(platform::message::kDeviceUnavailable,
                                      "window: this mirudan was built without the window display");
#endif
    } else if (settings->display == platform::DisplayKind::Terminal) {
      display = platform::makeTerminalDisplay(keyboard, STDIN_FILENO, STDOUT_FILENO);
    } else {
      display = platform::makeNoDisplay(keyboard, STDIN_FILENO);
    }
  } catch (const platform::PlatformFailure& failure) {
    std::fprintf(stderr, "%s\n%s\n", failure.message().c_str(), platform::printable(failure.detail()).c_str());
    return 1;
  }
  reactor.add(display.get());
  if (tablet) reactor.add(tablet.get());
  if (pen) reactor.add(pen.get());
  reactor.setBeforeBlock([&] { display->present(screen); });
  // F12: a snapshot of the screen, taken at once, in every display.
  // The result goes to the status line below the screen.
  keyboard.setSnapshotHandler([&] {
    const platform::SnapshotResult saved = platform::saveSnapshot(screen);
    std::string said = saved.path.rfind("./", 0) == 0 ? saved.path.substr(2) : saved.path;
    if (!saved.ok) said += ": " + saved.error;
    screen.status().setEvent((saved.ok ? texts().event_saved : texts().event_not_saved) + sjis::fromUtf8Shown(said));
  });

  std::unique_ptr<platform::FileSystem> files = platform::makePosixFileSystem();
  auto openPort = [&]() -> std::unique_ptr<platform::Port> {
    std::unique_ptr<platform::Port> port = tablet ? tablet->openPort()
                                           : pen  ? pen->openPort()
                                                  : platform::openPort(settings->tablet, settings->modemLines, reactor);
    if (!settings->record.empty()) {
      port = std::make_unique<platform::RecordingPort>(std::move(port), settings->record);
    }
    // The built-in tablet and a pen tablet send only when used: their
    // silence says nothing.
    return std::make_unique<platform::StatusPort>(std::move(port), screen.status(),
                                                  tablet || pen ? std::string() : platform::tabletText(settings->tablet));
  };

  run::RunOutcome outcome;
  if (calibrate) {
    run::CalibrationPlatform calibrationPlatform{console, screen, *files, openPort, keysAreButtons,
                                                [] { platform::signalsEndAtOnce(); }, utcNow};
    outcome = run::runCalibration(sjisOrAsTyped(calibrationPath), calibration, calibrationPlatform);
  } else {
    if (calibration) {
      screen.status().setCalibration(run::calibrationStatus(sjisOrAsTyped(calibrationPath), *calibration));
    }
    run::RunPlatform runPlatform{
        console, screen, *files, openPort, digitizingBegins, [] { platform::signalsEndAtOnce(); }};
    outcome = run::runSystem(commandTail(argc, argv), runPlatform, calibration ? &calibration->transform : nullptr);
  }
#ifdef MIRUDAN_HAVE_WINDOW
  // A failure in the window: the message and its reason stay on the screen
  // until a key or a button is pressed or the window is closed.
  if (outcome.message && windowShown) {
    platform::showFailure(screen, *outcome.message, outcome.detail);
    windowShown->setKeysAreButtons(false);
    windowShown->takeAnyPress();  // only a press from now on counts
    const bool stopped = platform::KeyTrap::stopMarked();
    while (!stopped && !platform::KeyTrap::stopMarked() && !windowShown->takeAnyPress()) {
      reactor.waitOnce(-1, 0, -1);
    }
  }
#endif
  display->present(screen);
  display->restore();
  if (outcome.message) {
    std::fprintf(stderr, "%s\n%s\n", outcome.message->c_str(), platform::printable(outcome.detail).c_str());
  }
  for (const std::string& line : outcome.summary) std::fprintf(stderr, "mirudan: %s\n", platform::printable(line).c_str());
  return outcome.status;
}
