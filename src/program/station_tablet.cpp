/*
 * Makes the tablet source that the settings name and later hands the run one port to read it
 * through. The constructor prepares at most one of the built-in tablet, the pen, the recorded pen
 * and the scan; a serial port or a replay file leaves all four empty and is opened by
 * openDevice(). addTo() registers the sources that have a live device with the reactor. openPort()
 * then takes the opened device and wraps it for recording and for the status line.
 */
#include "program/station_tablet.h"

#include <optional>
#include <string>
#include <variant>

#include "devices/port/evdev_device.h"
#include "devices/port/open_port.h"
#include "devices/port/recording_port.h"
#include "devices/port/status_port.h"
#include "program/maps_loader.h"
#include "sjis.h"
#include "texts.h"

namespace mirudan::program {

// Station calls this before it makes a display, so what is thrown here reaches standard error with
// nothing drawn yet.
StationTablet::StationTablet(const platform::Settings& settings, platform::Reactor& reactor,
                             platform::Keyboard& keyboard, platform::StatusLine& status)
    : settings_(settings), reactor_(reactor), status_(status) {
  // Generic so that a found pen and a named evdev device share one path; openPenDevice() is chosen
  // by the type of `source`.
  auto openPen = [&](const auto& source) {
    pen_ = std::make_unique<platform::PenTablet>(reactor, platform::openPenDevice(source, platform::systemEvdev()),
                                                 settings.penButtons);
    std::string sjis;
    // The status line takes Shift JIS; a description that fails to convert is replaced by the
    // plain word PEN.
    status.setSource(sjis::fromUtf8(pen_->description(), sjis) ? sjis : "PEN");
    // The callbacks outlive this constructor, so they capture the keyboard and the status line
    // themselves and none of its locals. Station declares both before the tablet, so they are
    // destroyed after it.
    pen_->onTakeBack([&keyboard] { keyboard.pushBackspace(); });
    pen_->onPointer([&status](std::optional<float> x, std::optional<float> y) { status.setPointer(x, y); });
  };
  // A pen recording is read and checked as early, and replayed through the
  // pen's path.
  auto openRecordedPen = [&](const platform::EvemuTablet& t) {
    recordedPen_ = std::make_unique<platform::EvemuReplayPort>(platform::loadEvemuFile(t.path), settings.penButtons);
    std::string sjis;
    status.setSource(sjis::fromUtf8(recordedPen_->description(), sjis) ? sjis : "PEN");
    recordedPen_->onTakeBack([&keyboard] { keyboard.pushBackspace(); });
    recordedPen_->onPointer([&status](std::optional<float> x, std::optional<float> y) { status.setPointer(x, y); });
  };
  // There is one case for each kind of tablet and no catch-all, so a kind added to the variant
  // does not compile until it is handled here.
  std::visit(platform::TabletCases{
                 [&](const platform::BuiltInTablet&) { builtIn_ = std::make_unique<platform::VirtualTablet>(reactor); },
                 [&](const platform::FoundPenTablet& t) { openPen(t); },
                 [&](const platform::EvdevTablet& t) { openPen(t); },
                 [&](const platform::EvemuTablet& t) { openRecordedPen(t); },
                 [](const platform::SerialTablet&) {},  // opened with the port
                 [&](const platform::ReplayTablet& t) {
                   // A paced replay stands in for a tablet: the status line
                   // says so, and how a real one is attached.
                   if (t.paced) status.setSource(texts().source_recorded);
                 },
                 [&](const platform::ScannedSheet& t) {
                   platform::ScanSession::Refusal refusal;
                   scan_ = platform::ScanSession::open(
                       {t.path, settings.scanDpi, settings.pointer, settings.pointerRecord, settings.snap,
                        settings.snapRadius},
                       maps(), reactor, refusal);
                   if (!scan_) {
                     // The line names the setting at fault: a bad pointer file gives
                     // "MIRUDAN_POINTER=" with its value, a bad scan "MIRUDAN_COM1=" with the
                     // tablet's text, followed by the reason. runOnStation() puts "mirudan: " in
                     // front.
                     throw RefusedSetting((refusal.pointerFile ? "MIRUDAN_POINTER=" + settings.pointer
                                                               : "MIRUDAN_COM1=" + platform::tabletText(settings.tablet)) +
                                          ": " + refusal.why);
                   }
                   // Snapping's state on the status line, as the sheet window switches it.
                   auto showSnap = [&status](bool on) { status.setSnap(on ? "SNAP INK" : "SNAP OFF"); };
                   // Called once by hand to show the starting state; from then on the same lambda
                   // follows the switches.
                   showSnap(scan_->snap().on());
                   scan_->snap().onSwitched(showSnap);
                 },
             },
             settings.tablet);
}

// The reactor gets plain pointers and ownership stays here. A recorded pen is not added, nor is a
// scan without a live tablet, whose positions come from a pointer file.
void StationTablet::addTo(platform::Reactor& reactor) {
  if (builtIn_) reactor.add(builtIn_.get());
  if (pen_) reactor.add(pen_.get());
  if (scan_ && scan_->liveTablet()) reactor.add(scan_->liveTablet());
}

// A second call while the port is still held does nothing. If opening throws, device_ stays empty
// and a later openPort() tries again.
void StationTablet::openDevice() {
  if (device_) return;
  // The built-in tablet, a pen tablet, a pen recording and a scan tablet
  // send only when used: their silence says nothing.
  quietSaysNothing_ = builtIn_ || pen_ || recordedPen_ || scan_;
  // quietSaysNothing_ has to be worked out before this, because a recorded pen is moved out here
  // and its pointer is null afterwards. As at most one source is set, the order of the tests does
  // not change the result; serial ports and replay files reach the last branch.
  device_ = builtIn_       ? builtIn_->openPort()
            : pen_         ? pen_->openPort()
            : recordedPen_ ? std::unique_ptr<platform::Port>(std::move(recordedPen_))
            : scan_        ? scan_->openPort()
                           : platform::openPort(settings_.tablet, settings_.modemLines, reactor_);
}

std::unique_ptr<platform::Port> StationTablet::openPort() {
  openDevice();
  // The move empties device_, and the caller becomes the owner of the port.
  std::unique_ptr<platform::Port> port = std::move(device_);
  if (!settings_.record.empty()) {
    port = std::make_unique<platform::RecordingPort>(std::move(port), settings_.record);
  }
  // The wrappers nest from the inside out: device, then RecordingPort if a record file is named,
  // then StatusPort. The tablet's text is passed only for a serial port or a replay file, where
  // silence can mean something.
  return std::make_unique<platform::StatusPort>(std::move(port), status_,
                                                quietSaysNothing_ ? std::string() : platform::tabletText(settings_.tablet),
                                                reactor_.trap());
}

}  // namespace mirudan::program
