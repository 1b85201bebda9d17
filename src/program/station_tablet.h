// The tablet a run reads, made from the settings' tablet source: the
// built-in tablet for the window, a pen tablet found and checked before
// anything is shown (so a missing device or permission is told at once), or
// nothing yet for a tablet reached through a port of its own, which is
// opened when the run asks for it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "devices/port/evemu_replay.h"
#include "devices/port/pen_tablet.h"
#include "devices/port/virtual_tablet.h"
#include "devices/scan/scan_session.h"
#include "platform/console/keyboard.h"
#include "platform/port/port.h"
#include "platform/screen/status_line.h"
#include "platform/system/reactor.h"
#include "program/settings.h"

namespace mirudan::program {

// A setting whose file cannot be used (a scan, a pointer file): one line for
// standard error, exit status 2.
class RefusedSetting : public std::runtime_error {
 public:
  explicit RefusedSetting(const std::string& line) : std::runtime_error(line) {}
};

class StationTablet {
 public:
  // Throws PlatformFailure with the device message when a pen tablet cannot
  // be had. A pen tablet names itself on the status line, its take-back
  // button is the keyboard's BACKSPACE and its position the status line's
  // live pointer. Throws RefusedSetting when a scan or its pointer file
  // cannot be used.
  StationTablet(const platform::Settings& settings, platform::Reactor& reactor, platform::Keyboard& keyboard,
                platform::StatusLine& status);

  // The built-in tablet, which the window drives; null for any other.
  platform::VirtualTablet* builtIn() { return builtIn_.get(); }
  // The scan tablet: the scan, and the tablet the sheet window's mouse
  // drives when no pointer file does; null for any other.
  platform::ScanSession* scan() { return scan_.get(); }
  // Adds the tablet's own device, where it has one, to the reactor.
  void addTo(platform::Reactor& reactor);
  // Opens the tablet's own port (a serial port, a replay file, the built-in
  // or pen tablet's end) and keeps it for openPort(), so that one that cannot
  // be reached is told before the first question. Throws PlatformFailure
  // when it cannot be opened.
  void openDevice();
  // The tablet's port (opened by openDevice() or now), with the status
  // line's view of it and, when MIRUDAN_RECORD names a file, the copy of its
  // bytes. Throws PlatformFailure when it cannot be opened.
  std::unique_ptr<platform::Port> openPort();

 private:
  const platform::Settings& settings_;
  platform::Reactor& reactor_;
  platform::StatusLine& status_;
  std::unique_ptr<platform::VirtualTablet> builtIn_;
  std::unique_ptr<platform::PenTablet> pen_;
  // A recorded pen, read and checked at once; its port is handed out once.
  std::unique_ptr<platform::EvemuReplayPort> recordedPen_;
  std::unique_ptr<platform::ScanSession> scan_;
  // The port openDevice() opened, until openPort() hands it on.
  std::unique_ptr<platform::Port> device_;
  bool quietSaysNothing_ = false;
};

}  // namespace mirudan::program
