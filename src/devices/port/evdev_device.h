// An evdev input device (/dev/input/eventN) as the pen tablet reads it, and
// the probe that finds and opens one. The device's ioctls sit behind
// EvdevDevice and EvdevAccess, so a test double can stand in for the kernel.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/port/pen_input.h"
#include "devices/port/tablet_source.h"

namespace mirudan::platform {

class EvdevDevice {
 public:
  virtual ~EvdevDevice() = default;
  // The descriptor to wait on for events (-1: none to wait on).
  virtual int fd() const = 0;
  virtual std::string name() const = 0;
  virtual bool hasEvent(unsigned type, unsigned code) const = 0;
  virtual AbsAxis absAxis(unsigned code) const = 0;
  // The value the device holds now for an event code (a key's 0 or 1, an
  // axis' position).
  virtual int value(unsigned type, unsigned code) const = 0;
  // Takes the device for this process alone (EVIOCGRAB) or gives it back.
  // Returns 0 or -errno.
  virtual int grab(bool on) = 0;
  // The next event: 1 with `ev` filled, 0 when none is waiting, -errno when
  // the read fails (-ENODEV: the device is gone).
  virtual int next(InputEvent& ev) = 0;
};

class EvdevAccess {
 public:
  virtual ~EvdevAccess() = default;
  // A character device of the input subsystem.
  virtual bool isInputDevice(const std::string& path) = 0;
  // The event devices to look at for a pen tablet, in order: those listed in
  // /dev/input/by-id, then in /dev/input/by-path, then every
  // /dev/input/eventN, each once.
  virtual std::vector<std::string> candidates() = 0;
  // What udev says of the device: true for a tablet's pen (ID_INPUT_TABLET
  // without ID_INPUT_TABLET_PAD), false for anything else it knows, nothing
  // when udev has no entry.
  virtual std::optional<bool> udevTablet(const std::string& path) = 0;
  // What udev says of the device being a tablet's pad (ID_INPUT_TABLET_PAD),
  // nothing when udev has no entry.
  virtual std::optional<bool> udevPad(const std::string& path) = 0;
  // The other event devices of the same physical tablet (in sysfs, the
  // input devices under the same parent): a tablet's pad is often one.
  virtual std::vector<std::string> siblings(const std::string& path) = 0;
  // Opens the device for reading, non-blocking. `error` is the errno when it
  // cannot be opened, ENOTTY when it is no evdev device.
  virtual std::unique_ptr<EvdevDevice> open(const std::string& path, int& error) = 0;
};

// The kernel's devices, through libevdev.
EvdevAccess& systemEvdev();

// The candidates under `inputDir` (by-id, by-path, eventN), resolved to the
// event device they name, each once.
std::vector<std::string> eventDeviceCandidates(const std::string& inputDir);

struct PenDevice {
  std::unique_ptr<EvdevDevice> device;
  std::string path;
  // The tablet's pad when it is a device of its own beside the pen, or null:
  // what udev marks as a pad, or, without udev's word, a device of pad
  // buttons and no pen tool (see looksLikePad).
  std::unique_ptr<EvdevDevice> pad;
  std::string padPath;
};

// Opens a pen tablet: the first one found among the candidates, or the
// device given (any evdev device with ABS_X and ABS_Y). Throws
// PlatformFailure with the device message (ERR=68) and the reason: no such
// device, no permission (naming the input group), not an evdev device, no
// ABS_X and ABS_Y, no resolution, no pen tablet found. The tablet's pad is
// opened too where it can be; without it the pen works alone.
PenDevice openPenDevice(const FoundPenTablet& source, EvdevAccess& access);
PenDevice openPenDevice(const EvdevTablet& source, EvdevAccess& access);

// A tablet's pad by its own shape, for when udev has no word on it: buttons
// (BTN_0 and up, or the BTN_LEFT, BTN_RIGHT, BTN_FORWARD and BTN_BACK of the
// smaller pads), no pen tool, and the pad's marks: ABS_MISC, or X and Y of
// the range 0..1 that the kernel's drivers give a pad (or none). Real pads
// report BTN_STYLUS too, so that is no sign of a pen here.
bool looksLikePad(const EvdevDevice& device);

// The device's axes and proximity reporting, for the translation.
PenTranslator::Geometry geometryOf(const EvdevDevice& device);

}  // namespace mirudan::platform
