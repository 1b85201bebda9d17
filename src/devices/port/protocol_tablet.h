// A tablet that speaks the tablet's protocol (TabletEngine) to the digitizer
// link over a socket pair: the system's end is opened as the port
// (openPort), the tablet's end is served in the platform's wait as a Reactor
// source, which the owner adds to the reactor. The built-in tablet and a pen
// tablet are such tablets; they feed the engine the cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/port/port.h"
#include "devices/port/tablet_engine.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

class ProtocolTablet : public Reactor::Source {
 public:
  // Creates the socket pair. `name` stands for the tablet in messages, `tag`
  // is the records' tag field, `resolution` that of their positions. Throws
  // PlatformFailure (device unavailable) when the pair cannot be had.
  ProtocolTablet(Reactor& reactor, std::string name, std::string tag,
                 TabletEngine::Resolution resolution = TabletEngine::Resolution::WholeUnits);
  ~ProtocolTablet() override;
  ProtocolTablet(const ProtocolTablet&) = delete;
  ProtocolTablet& operator=(const ProtocolTablet&) = delete;

  // The system's end as COM1, for the DigitizerLink (a TtyPort over the
  // socket). Can be taken once; the port's wait goes through the reactor,
  // which must also serve this tablet.
  virtual std::unique_ptr<Port> openPort();

  TabletEngine::Setting setting() const { return engine_.setting(); }
  // The code the stream setting reports now.
  int heldCode() const { return engine_.heldCode(); }

  // Reactor::Source: reads the commands, and sends the stream records on time.
  void addFds(std::vector<pollfd>& fds) override;
  void handle(const pollfd* fds, std::size_t count) override;
  int timeoutMs() override;

  // The two ends of the socket pair, for tests: the tablet's, and the
  // system's until openPort() has taken it (-1 afterwards).
  int tabletFd() const { return tabletFd_; }
  int systemFd() const { return systemFd_; }

 protected:
  // Sends what the engine made (call after feeding it).
  void flush();
  // Closes the tablet's end: the system's port sees the tablet hang up once
  // it has read what was sent.
  void hangUp();
  // Called once when the system has closed its end.
  virtual void systemClosed() {}

  Reactor& reactor_;
  TabletEngine engine_;

 private:
  void readCommands();
  void closeTabletEnd();

  std::string name_;
  int tabletFd_ = -1;
  int systemFd_ = -1;    // handed to the port by openPort()
  std::string queued_;   // record bytes the socket has not yet taken
};

}  // namespace mirudan::platform
