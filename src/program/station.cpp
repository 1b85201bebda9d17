/*
 * Turns the process' environment into settings, builds the parts a run works on and turns the
 * run's outcome into an exit status. runOnStation() installs the stop handlers, constructs the
 * Station, calls the run with it and passes the result to finish(). The reactor and the keyboard
 * share one KeyTrap, where the signal handlers mark a stop for the waits here to see. Standard
 * error is written only before the display is made or after it has been given back, so messages do
 * not land in the middle of a drawn screen.
 */
#include "program/station.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "devices/port/evdev_device.h"
#include "devices/screen/snapshot.h"
#include "platform/system/failure.h"
#include "program/maps_loader.h"
#include "program/signals.h"
#include "sjis.h"
#include "texts.h"

namespace mirudan::program {

std::optional<platform::Settings> readProcessSettings() {
  platform::Environment env;
  env.get = [](const char* name) -> const char* { return std::getenv(name); };
  env.inputIsTerminal = isatty(STDIN_FILENO);
  env.isInputDevice = [](const std::string& path) { return platform::systemEvdev().isInputDevice(path); };
  // Without MIRUDAN_DISPLAY this may fork a child to try the session and wait up to 2 seconds for
  // it. With that variable set it is false without a try, so false does not mean that there is no
  // session.
  env.graphicalSession = windowCanOpen();
  platform::Result<platform::Settings> settings = platform::readSettings(env);
  if (!settings) {
    std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(settings.failure().detail).c_str());
    return std::nullopt;
  }
  // A scan, a coordinate system or a GeoPackage needs the maps module: a
  // run that cannot load it stops here, before anything is asked.
  const bool usesMaps = std::holds_alternative<platform::ScannedSheet>(settings->tablet) || settings->geoPackage ||
                        !settings->crs.empty();
  // The && skips the load for a run that needs no maps. A ScannedSheet gets past this point only
  // with the module loaded, which StationTablet counts on when it calls maps().
  std::string why;
  if (usesMaps && loadMaps(why) == nullptr) {
    std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(why).c_str());
    return std::nullopt;
  }
  return std::move(settings).value();
}

// The tablet and the display keep a reference to `settings`, so it has to outlive the station. The
// callbacks set below capture `this`, so the station must also stay at one address; runOnStation()
// holds it by pointer.
Station::Station(const platform::Settings& settings, platform::KeyTrap& trap)
    : trap_(trap), reactor_(trap), keyboard_(trap), console_(screen_, keyboard_, reactor_) {
  const auto* replay = std::get_if<platform::ReplayTablet>(&settings.tablet);
  // Standard input must be a terminal because holdReplayEnd() waits for a key there.
  pacedInTerminal_ = replay != nullptr && replay->paced && settings.display == platform::DisplayKind::Terminal &&
                     isatty(STDIN_FILENO);
  tablet_ = std::make_unique<StationTablet>(settings, reactor_, keyboard_, screen_.status());
  // The tablet has to exist by now: the display takes its built-in tablet and its scan as plain
  // pointers, at most one of which is set.
  display_ = std::make_unique<StationDisplay>(settings, keyboard_, reactor_, tablet_->builtIn(), tablet_->scan());
  reactor_.add(&display_->display());
  tablet_->addTo(reactor_);
  reactor_.setBeforeBlock([this] { display_->present(screen_); });
  // If this throws, the members made so far are destroyed and ~StationDisplay gives the display
  // back before runOnStation() prints the reason.
  display_->openSheetIfWanted();
  // F12: a snapshot of the screen, taken at once, in every display.
  keyboard_.setSnapshotHandler([this] { takeSnapshot(); });
  files_ = platform::makePosixFileSystem(trap_);
}

// The snapshot's result goes to the status line below the screen.
void Station::takeSnapshot() {
  const platform::Result<std::string> saved = platform::saveSnapshot(screen_);
  std::string said = saved ? *saved : saved.failure().detail;
  // rfind with position 0 tests only the start of the text: "./a/b" is shown as "a/b", while
  // "a/./b" stays as it is.
  if (said.rfind("./", 0) == 0) said.erase(0, 2);
  screen_.status().setEvent((saved ? texts().event_saved : texts().event_not_saved) + sjis::fromUtf8Shown(said));
}

std::function<std::unique_ptr<platform::Port>()> Station::portOpener() {
  return [this] { return tablet_->openPort(); };
}

std::function<void()> Station::tabletOpener() {
  return [this] { tablet_->openDevice(); };
}

// After this call the next stop leaves from inside the signal handler with 128 plus its number, so
// SIGINT (2) gives status 130, and finish() is not reached.
std::function<void()> Station::endingBegins() {
  return [] { platform::signalsEndAtOnce(); };
}

void Station::holdReplayEnd() {
  // Not after F10 or a stop: the run was ended by hand.
  if (!digitizing_ || trap_.endKeyMarked() || trap_.stopMarked() || keyboard_.ended()) return;
  screen_.status().setEvent(texts().event_replay_ended);
  // Keys typed during the replay are already in this count, so they do not end the hold. With 12
  // typed so far, the wait lasts until the count is no longer 12, the keyboard has ended or a stop
  // is marked.
  const std::uint64_t typed = keyboard_.keysTyped();
  while (keyboard_.keysTyped() == typed && !keyboard_.ended() && !trap_.stopMarked()) {
    display_->present(screen_);
    reactor_.waitOnce(-1, 0, -1);
  }
}

// The order matters: a failure is held while the window is still up, the last screen is presented,
// and only after restore() is the text printed. The two holds exclude each other, as the replay's
// needs an outcome without a message.
int Station::finish(const run::RunOutcome& outcome) {
  if (outcome.message) display_->holdFailure(screen_, *outcome.message, outcome.detail, reactor_);
  if (!outcome.message && pacedInTerminal_) holdReplayEnd();
  display_->present(screen_);
  display_->restore();
  if (outcome.message) {
    std::fprintf(stderr, "%s\n%s\n", outcome.message->c_str(), platform::escapeUnprintable(outcome.detail).c_str());
  }
  for (const std::string& line : outcome.summary) {
    std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(line).c_str());
  }
  return outcome.status;
}

// The trap is declared before the station, so it is destroyed after it. The handlers go in before
// the station is built, so a stop that comes while devices are being opened is marked too.
int runOnStation(const platform::Settings& settings, const std::function<run::RunOutcome(Station&)>& run) {
  // The key trap of the run: F10 and the stops are marked in it.
  platform::KeyTrap trap;
  platform::installSignalHandlers(trap);
  std::unique_ptr<Station> station;
  // Only construction is inside the try: an exception thrown by `run` itself passes through to the
  // caller. A device or display that cannot be had gives 1, a setting whose file is refused gives
  // 2.
  try {
    station = std::make_unique<Station>(settings, trap);
  } catch (const platform::PlatformFailure& failure) {
    std::fprintf(stderr, "%s\n%s\n", failure.message().c_str(), platform::escapeUnprintable(failure.detail()).c_str());
    return 1;
  } catch (const RefusedSetting& refused) {
    std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(refused.what()).c_str());
    return 2;
  }
  return station->finish(run(*station));
}

}  // namespace mirudan::program
