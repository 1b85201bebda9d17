/*
 * Checks how a serial port object sets up its device, moves bytes and reports trouble, using a
 * scripted tablet in place of real hardware. The tests build a key trap, a reactor on top of it
 * and then the port on that reactor. Where the tablet has a script to play, it is started only
 * after the port is open, and the test then sends or receives and compares the result. Expected
 * failures go through one helper that checks the message and hands back the detail. Modem line
 * states are injected as a query function, so timing can be tested without real lines.
 */
#include "devices/port/tty_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "platform/system/reactor.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"

using namespace mirudan::platform;
using mirudan::testsupport::TestTablet;

namespace {

// For receives that need nothing done while they wait. The stop request test passes its own
// callback instead, because there the callback is what ends the wait.
const std::function<void()> kNoWake = [] {};

// Expects `body` to throw a PlatformFailure with `message`; returns its detail.
template <class F>
std::string failureOf(F body, const char* message) {
  // Only PlatformFailure is caught, so another exception type escapes to the test framework. A
  // body that returns normally records a test failure and yields an empty detail, and the calling
  // test carries on.
  try {
    body();
  } catch (const PlatformFailure& f) {
    EXPECT_EQ(f.message(), message);
    return f.detail();
  }
  ADD_FAILURE() << "no failure thrown";
  return {};
}

TEST(TtyPort, SetsTheDeviceRaw9600EightNoParityOneStopNoFlowControl) {
  TestTablet tablet("");
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(tablet.devicePath(), ModemLinePolicy::Watch, reactor);
  termios t{};
  ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // CLOCAL makes the terminal driver ignore the modem status lines, so waiting on them is left to
  // the port's own line query.
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  int flags = fcntl(port.fd(), F_GETFD);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(TtyPort, BytesPassUnchangedBothWays) {
  // CR, LF, XON/XOFF, EOF, NUL and high bytes all arrive as sent.
  std::string odd("\r\n\x11\x13\x04\x00\xff\x82\xa0", 9);
  TestTablet tablet("wait-command PO; raw \"\\r\\n\\x11\\x13\\x04\\x00\\xff\\x82\\xa0\"");
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(tablet.devicePath(), ModemLinePolicy::Watch, reactor);
  tablet.start();
  port.send("A\n\x11\r");
  port.send("PO\r");
  // One receive may return only part of the reply, so pieces are gathered until nine bytes are
  // there. The expected string is built with an explicit length because it holds a NUL.
  std::string got;
  char buf[64];
  while (got.size() < odd.size()) got.append(buf, port.receive(buf, sizeof buf, kNoWake));
  EXPECT_EQ(got, odd);
  ASSERT_TRUE(tablet.waitDone());
  EXPECT_EQ(tablet.received(), "A\n\x11\rPO\r");
}

struct OpenCase {
  const char* name;
  // A plain function pointer is enough since the lambdas capture nothing. The path is made when
  // the test runs, inside that test's own temporary directory.
  std::string (*path)(const mirudan::testsupport::TempDir&);
  const char* reason;
};

// A case is shown by its name in the test list, not as a dump of its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class TtyPortOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(TtyPortOpen, FailsWithTheDeviceMessageNamingPathAndReason) {
  mirudan::testsupport::TempDir dir;
  std::string path = GetParam().path(dir);
  KeyTrap trap;
  Reactor reactor{trap};
  std::string detail = failureOf([&] { TtyPort port(path, ModemLinePolicy::Watch, reactor); },
                                 message::kDeviceUnavailable);
  EXPECT_EQ(detail, path + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TtyPortOpen,
    ::testing::Values(
        OpenCase{"Missing", [](const mirudan::testsupport::TempDir& d) { return d.file("ttyNONE"); },
                 "No such file or directory"},
        OpenCase{"Directory", [](const mirudan::testsupport::TempDir& d) { return d.path(); }, "Is a directory"},
        OpenCase{"NotATerminal",
                 [](const mirudan::testsupport::TempDir& d) {
                   std::string p = d.file("plain");
                   // The file is created and closed at once, leaving a regular file that can be
                   // opened, so the failure has to come from the terminal calls and not from the
                   // open.
                   close(open(p.c_str(), O_CREAT | O_WRONLY, 0644));
                   return p;
                 },
                 "Inappropriate ioctl for device"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(TtyPort, DeviceNotPermittedFailsWithTheDeviceMessage) {
  // A device the user may not open. Root may open anything, so as root the
  // check runs in a child process that has given up root, on a pty slave
  // only root may open; otherwise on a node nobody may open.
  TestTablet tablet("");
  mirudan::testsupport::TempDir dir;
  std::string path = tablet.devicePath();
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  } else {
    path = dir.file("locked");
    // Mode 0000 does not stop this creating open from succeeding; it applies to later opens, which
    // is when the port is refused.
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0000));
  }
  // The child's result comes back as text through this pipe, because a test failure recorded in
  // the forked child would not reach the parent's results.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    // The group must go first: once the user id is no longer root, the process may not change its
    // group. Exit code 3 means that giving up root failed, 4 that the text was not fully written.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string text;
    try {
      KeyTrap trap;
      Reactor reactor{trap};
      TtyPort port(path, ModemLinePolicy::Watch, reactor);
      text = "opened";
    } catch (const PlatformFailure& f) {
      text = f.message() + "|" + f.detail();
    }
    ssize_t w = write(out[1], text.data(), text.size());
    // _exit skips the exit handlers and buffered output the child inherited from the test program,
    // which would otherwise run or appear twice.
    _exit(w == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  // The parent must close its own write end, or the read loop below would never see end of file.
  // Reading to the end before waitpid also keeps the child from blocking on a full pipe.
  close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, std::string(message::kDeviceUnavailable) + "|" + path + ": Permission denied");
}

struct LineCase {
  const char* name;
  int lines;           // what the injected query reports
  const char* reason;  // "" when the port is to work
};

// A case is shown by its name in the test list, not as a dump of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TtyPortModemLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TtyPortModemLines, SendAndReceiveAwaitClearToSendAndDataSetReady) {
  const LineCase& c = GetParam();
  TestTablet tablet("raw \"x\"");
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(tablet.devicePath(), ModemLinePolicy::Watch, reactor);
  port.setModemLineQuery([&](int) { return c.lines; });
  tablet.start();
  // The script has finished before the port is used, so in the failing cases receive is held up by
  // the lines and not by a tablet that has yet to send.
  ASSERT_TRUE(tablet.waitDone());
  char buf[8];
  if (*c.reason == 0) {
    port.send("PO\r");
    EXPECT_EQ(port.receive(buf, sizeof buf, kNoWake), 1u);
    return;
  }
  // Both directions are timed separately, so each must wait out its own full second: 1000 ms
  // passes, 999 or 1500 does not.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "send" : "receive");
    std::int64_t start = monotonicMs();
    std::string detail = failureOf(
        [&] {
          if (which == 0) port.send("PO\r");
          else port.receive(buf, sizeof buf, kNoWake);
        },
        message::kNoResponse);
    std::int64_t took = monotonicMs() - start;
    EXPECT_EQ(detail, tablet.devicePath() + ": " + c.reason + " off for 1000 ms");
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 1500);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TtyPortModemLines,
    ::testing::Values(LineCase{"BothOn", TIOCM_CTS | TIOCM_DSR, ""}, LineCase{"NotReported", -1, ""},
                      LineCase{"BothOff", 0, "clear-to-send"}, LineCase{"DsrOff", TIOCM_CTS, "data-set-ready"},
                      LineCase{"CtsOff", TIOCM_DSR, "clear-to-send"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(TtyPort, IgnoredModemLinesAreNotAwaited) {
  TestTablet tablet("raw \"x\"");
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(tablet.devicePath(), ModemLinePolicy::Ignore, reactor);
  port.setModemLineQuery([](int) { return 0; });
  tablet.start();
  std::int64_t start = monotonicMs();
  port.send("PO\r");
  char buf[8];
  EXPECT_EQ(port.receive(buf, sizeof buf, kNoWake), 1u);
  // Well below the 1000 ms line wait, so a port that still waited for the lines would fail here.
  EXPECT_LT(monotonicMs() - start, 500);
}

TEST(TtyPort, LinesThatComeBackWithinTheWaitAreNoFault) {
  TestTablet tablet("raw \"x\"");
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(tablet.devicePath(), ModemLinePolicy::Watch, reactor);
  // The lines read as off for the first 600 ms, which is inside the 1000 ms allowed before a
  // failure.
  std::int64_t on = monotonicMs() + 600;
  port.setModemLineQuery([&](int) { return monotonicMs() >= on ? TIOCM_CTS | TIOCM_DSR : 0; });
  tablet.start();
  char buf[8];
  EXPECT_EQ(port.receive(buf, sizeof buf, kNoWake), 1u);
}

TEST(TtyPort, LinesDroppingWhileIdleStopTheWaitForBytes) {
  TestTablet tablet("");
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(tablet.devicePath(), ModemLinePolicy::Watch, reactor);
  std::int64_t off = monotonicMs() + 300;
  port.setModemLineQuery([&](int) { return monotonicMs() >= off ? 0 : TIOCM_CTS | TIOCM_DSR; });
  char buf[8];
  std::int64_t start = monotonicMs();
  failureOf([&] { port.receive(buf, sizeof buf, kNoWake); }, message::kNoResponse);
  // The limit adds 300 ms until the lines drop, one idle check interval to notice it, the 1000 ms
  // wait and 300 ms of slack.
  EXPECT_LT(monotonicMs() - start, 300 + TtyPort::kIdleLineCheckMs + 1000 + 300);
}

TEST(TtyPort, TabletHangingUpIsALineFault) {
  TestTablet tablet("raw \"T,12\"; hangup");
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(tablet.devicePath(), ModemLinePolicy::Watch, reactor);
  tablet.start();
  char buf[64];
  // Kept outside the lambda so that bytes received before the hang-up survive the exception. The
  // endless loop below can end only by a throw.
  std::string got;
  std::string detail = failureOf(
      [&] {
        for (;;) got.append(buf, port.receive(buf, sizeof buf, kNoWake));
      },
      message::kDeviceFault);
  EXPECT_EQ(got, "T,12");
  EXPECT_EQ(detail, tablet.devicePath() + ": hang-up");
  // Sending to a hung-up device fails the same way.
  failureOf([&] { port.send("PO\r"); }, message::kDeviceFault);
}

TEST(TtyPort, StopRequestEndsTheWaitForBytes) {
  TestTablet tablet("");
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(tablet.devicePath(), ModemLinePolicy::Watch, reactor);
  std::thread stopper([&trap] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    trap.markStop(15);
  });
  char buf[8];
  // The callback runs on the receiving thread, so the stop marked by the other thread surfaces
  // here as an exception passing out of receive.
  EXPECT_THROW(port.receive(buf, sizeof buf, [&trap] { trap.waitBoundary(); }), EndRequested);
  // The thread uses the trap by reference and must end before the trap does; destroying a thread
  // that is still joinable would also terminate the program.
  stopper.join();
}

TEST(TtyPort, SocketPeerClosingIsALineFaultNotASignal) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  KeyTrap trap;
  Reactor reactor{trap};
  TtyPort port(sv[0], "virtual tablet", ModemLinePolicy::Watch, reactor);
  ASSERT_EQ(write(sv[1], "T,1,2,1\r", 8), 8);
  // Bytes already written stay readable after the peer closes, so the first receive still gets all
  // eight and only the next one meets the end of the stream.
  close(sv[1]);
  char buf[64];
  EXPECT_EQ(port.receive(buf, sizeof buf, kNoWake), 8u);
  EXPECT_EQ(failureOf([&] { port.receive(buf, sizeof buf, kNoWake); }, message::kDeviceFault),
            "virtual tablet: hang-up");
  // Writing to a socket whose peer has closed raises SIGPIPE by default, which would kill the test
  // program, so reaching the expected failure shows the signal did not.
  failureOf([&] { port.send("PO\r"); }, message::kDeviceFault);
}

}  // namespace
