// The serial port COM1 as the digitizer link sees it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/system/reactor.h"

namespace mirudan::platform {

enum class ModemLinePolicy { Watch, Ignore };

class Port {
 public:
  virtual ~Port() = default;
  // Hands the bytes to the port. Throws PlatformFailure.
  virtual void send(std::string_view bytes) = 0;
  // Waits with no time limit until bytes have arrived and reads up to `cap` of
  // them; returns how many, or 0 when the input has ended for good (the end of
  // a replay file). `onWake` is called after every wake-up of the wait, so the
  // caller can honour stop requests. Throws PlatformFailure.
  virtual std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) = 0;
  // Whether receive() has bytes at hand that it can give without reading the
  // device or waiting (a replay file's chunk already read). The finished
  // records need not reach the files before such a receive: the program does
  // not wait there, and what a kill can lose stays the records made from one
  // read of the device.
  virtual bool holdsBytes() const { return false; }
  // Drains the output and closes. Never throws.
  virtual void close() = 0;
};

}  // namespace mirudan::platform
