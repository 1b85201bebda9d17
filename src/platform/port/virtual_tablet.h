// The built-in tablet (COM1 "virtual"): the window's pointer is the cursor,
// the left mouse button and the keys Z, 1, 2, 3 are its buttons. It speaks
// the tablet's protocol over a socket pair: the system's end is opened as the
// port (openPort), the tablet's end is served in the platform's wait as a
// Reactor source, which the owner adds to the reactor.
//
// Protocol: commands end with CR ("SC6350,4620", "OC0" and "ST" are taken and
// ignored, "PO" chooses the point setting, "SW" the stream setting; anything
// else is ignored). Records are "VT,X,Y,B\r\n" in whole tablet units (0.1 mm),
// B the button code (0 none, 1 Z, 2 button 1, 3 button 2, 4 button 3). In the
// point setting one record goes out for each press, at the pointer; in the
// stream setting one record every 20 ms with the held button's code (the one
// pressed last while several are held), or 0 when none is held. The tablet
// starts in the point setting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/port/port.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

class VirtualTablet : public Reactor::Source {
 public:
  static constexpr int kStreamPeriodMs = 20;

  // Where a button press comes from; each source is held or not on its own,
  // so the left mouse button and the Z key both being code 1 do not clash.
  enum class ButtonSource : std::uint8_t { Mouse, KeyZ, Key1, Key2, Key3 };
  static int codeOf(ButtonSource source);

  enum class Setting : std::uint8_t { Point, Stream };

  // Creates the socket pair. Throws PlatformFailure (device unavailable) when
  // it cannot be had.
  explicit VirtualTablet(Reactor& reactor);
  ~VirtualTablet() override;
  VirtualTablet(const VirtualTablet&) = delete;
  VirtualTablet& operator=(const VirtualTablet&) = delete;

  // The system's end as COM1, for the DigitizerLink (a TtyPort over the
  // socket). Can be taken once; the port's wait goes through `reactor`,
  // which must also serve this tablet.
  std::unique_ptr<Port> openPort();

  // The pointer, in screen pixels (0..640, 0..400; fractions from a zoomed
  // window), mapped back through the view mapping: x_mm = (px - 170) / 0.75,
  // y_mm = (360 - py) / 0.75, tablet units = mm * 10 rounded to whole units.
  void pointerAt(float screenX, float screenY);
  void press(ButtonSource source);
  void release(ButtonSource source);

  Setting setting() const { return setting_; }
  std::int32_t unitsX() const { return unitsX_; }
  std::int32_t unitsY() const { return unitsY_; }
  // The code the stream setting reports now.
  int heldCode() const;

  // Screen pixels to whole tablet units.
  static std::int32_t unitsFromScreenX(float px);
  static std::int32_t unitsFromScreenY(float py);

  // Reactor::Source: reads the commands, and sends the stream records on time.
  void addFds(std::vector<pollfd>& fds) override;
  void handle(const pollfd* fds, std::size_t count) override;
  int timeoutMs() override;

  // The two ends of the socket pair, for tests: the tablet's, and the
  // system's until openPort() has taken it (-1 afterwards).
  int tabletFd() const { return tabletFd_; }
  int systemFd() const { return systemFd_; }

 private:
  void readCommands();
  void command(const std::string& text);
  void sendRecord(int code);
  void streamTick(std::int64_t now);
  void flush();

  Reactor& reactor_;
  int tabletFd_ = -1;
  int systemFd_ = -1;  // handed to the port by openPort()
  Setting setting_ = Setting::Point;
  std::string pending_;  // a command not yet ended by CR
  std::string queued_;   // record bytes the socket has not yet taken
  std::vector<ButtonSource> held_;  // in the order pressed
  int tapped_ = 0;  // the code of the last press in the stream setting, until a record reports it
  std::int32_t unitsX_ = 0;
  std::int32_t unitsY_ = 0;
  std::int64_t nextStreamMs_ = 0;
};

}  // namespace mirudan::platform
