// COM1 on a Linux serial device (or any descriptor that behaves like one).
//
// Opening a device: O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC, made exclusive
// (TIOCEXCL, and flock(LOCK_EX | LOCK_NB) as serial tools do, which also
// holds back a second station run as root), raw at 9600 baud, 8 data bits, no parity, 1 stop bit, no flow
// control, receiver on, carrier ignored.
//
// Modem lines (ModemLinePolicy::Watch): before each send and before each look
// for received bytes, clear-to-send and then data-set-ready must be on, each
// awaited at most 1000 ms (re-checked every 50 ms while the platform's wait
// keeps serving the keyboard and display); otherwise "device does not answer"
// (ERR=24). A descriptor that cannot report its lines (TIOCMGET fails: a
// pseudo-terminal, a socket) counts as having them on. While waiting for
// bytes on a port that does report its lines, the wait wakes every 250 ms to
// look at the lines again, so a drop of CTS or DSR while the tablet is idle
// stops the run within about 1250 ms; on any other port the wait blocks
// without a time limit and uses no CPU.
//
// Line faults: parity, framing and overrun counts of TIOCGICOUNT (where the
// driver keeps them) rising since the port was opened, a read or write error,
// POLLERR/POLLHUP/POLLNVAL, or the end of input on the device (hang-up):
// ERR=57. The kernel's receive buffer overrun count rising: ERR=69.
#pragma once

#include <functional>
#include <string>

#include "platform/port/port.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

class TtyPort : public Port {
 public:
  // The modem lines now, as TIOCM_* bits, or -1 when the descriptor cannot
  // report them. The default asks the driver (TIOCMGET).
  using ModemLineQuery = std::function<int(int fd)>;

  // Opens and sets up the device at `path`. Throws PlatformFailure with the
  // device message (ERR=68) and "<path>: <reason>" when it cannot.
  TtyPort(const std::string& path, ModemLinePolicy policy, Reactor& reactor);
  // Takes over an open descriptor (a socket pair end, for example) without
  // changing its settings. `name` stands for the device in messages.
  TtyPort(int fd, std::string name, ModemLinePolicy policy, Reactor& reactor);
  ~TtyPort() override;
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  void send(std::string_view bytes) override;
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override;
  void close() override;

  // Replaces how the modem lines are asked (tests switch them off here).
  void setModemLineQuery(ModemLineQuery query);

  int fd() const { return fd_; }

  static constexpr int kLineWaitMs = 1000;
  static constexpr int kLineRecheckMs = 50;
  static constexpr int kIdleLineCheckMs = 250;
  // The longest the close waits for queued output to go out (512 bytes take
  // about 530 ms at 9600 baud).
  static constexpr int kDrainMs = 2000;

 private:
  void init();
  bool watchesLines() const;
  void awaitLines(const std::function<void()>& onWake);
  void checkCounters();
  void drain();
  [[noreturn]] void fault(const std::string& reason) const;

  int fd_ = -1;
  std::string name_;
  ModemLinePolicy policy_;
  Reactor& reactor_;
  ModemLineQuery query_;
  bool reportsLines_ = false;
  bool socket_ = false;
  bool haveCounters_ = false;
  // TIOCGICOUNT at open: parity, framing, overrun, kernel buffer overrun.
  int parity0_ = 0, frame0_ = 0, overrun0_ = 0, bufOverrun0_ = 0;
};

}  // namespace mirudan::platform
