// A pen tablet as COM1 (MIRUDAN_COM1=pen or an evdev device path): the
// device's pen is the cursor, behind the same protocol engine as the
// built-in tablet (records tagged "PT"), so the link, the modes and the
// files run as with a serial tablet.
//
// The position is ABS_X and ABS_Y in true tablet units (0.1 mm, through the
// axes' resolution), the origin at the tablet's lower left corner. The
// buttons come through a PenButtons mapping. The pen out of proximity sends
// nothing.
//
// The device is read, and taken for this process alone (EVIOCGRAB), from the
// moment the port is opened until the system closes it; closing the device
// (at the latest when the process ends, whichever way) gives it back. A
// device that goes away (unplugged) hangs the line up: the system's port
// fails as a serial line does on a hang-up (ERR=57).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "devices/port/evdev_device.h"
#include "devices/port/pen_input.h"
#include "devices/port/protocol_tablet.h"

namespace mirudan::platform {

class PenTablet : public ProtocolTablet {
 public:
  PenTablet(Reactor& reactor, PenDevice device, PenButtons buttons);
  ~PenTablet() override;

  // Takes the device (EVIOCGRAB) and starts reading it. Throws
  // PlatformFailure (device unavailable) when another program holds it.
  std::unique_ptr<Port> openPort() override;

  // Called when a take-back button goes down (the program makes it
  // BACKSPACE).
  void onTakeBack(std::function<void()> takeBack) { translator_.onTakeBack(std::move(takeBack)); }
  // Called with the pen's position in tablet units whenever it moves near
  // the tablet, and with none when it leaves (the status line's live
  // pointer).
  void onPointer(PenPointer::Listener listener) { pointer_.listen(std::move(listener)); }

  // What the status line says of the tablet: its name and its area in
  // millimetres.
  std::string description() const;
  bool grabbed() const { return grabbed_; }
  bool hasPad() const { return device_.pad != nullptr; }

  void addFds(std::vector<pollfd>& fds) override;
  void handle(const pollfd* fds, std::size_t count) override;

 protected:
  void systemClosed() override;

 private:
  void readDevice();
  void readPad();
  void dropPad();
  void release();

  PenDevice device_;
  PenTranslator translator_;
  bool reading_ = false;
  bool grabbed_ = false;
  bool padGrabbed_ = false;
  PenPointer pointer_;
};

}  // namespace mirudan::platform
