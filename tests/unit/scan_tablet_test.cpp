#include "devices/scan/scan_tablet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/system/key_trap.h"
#include "platform/system/reactor.h"
#include "support/temp_dir.h"

namespace mirudan::platform {
namespace {

using Source = ScanTablet::ButtonSource;

// The live scan tablet on a 254 dpi scan 1000 pixels high (a pixel is a
// tablet unit), its system end opened as the port.
class ScanTabletTest : public ::testing::Test {
 protected:
  ScanTabletTest() : tablet(reactor, SheetMapping{254, 2000, 1000}), systemFd(tablet.systemFd()), port(tablet.openPort()) {
    reactor.add(&tablet);
  }

  // Everything the tablet has sent so far, read through the port.
  std::string received() {
    std::string out;
    for (;;) {
      reactor.pump();
      char buf[512];
      ssize_t n = ::recv(systemFd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, port->receive(buf, sizeof buf, [] {}));
    }
    return out;
  }

  KeyTrap trap;
  Reactor reactor{trap};
  ScanTablet tablet;
  int systemFd;
  std::unique_ptr<Port> port;
};

TEST_F(ScanTabletTest, PressesOnTheScanGiveRecordsWithFractions) {
  testsupport::TempDir dir;
  tablet.setRecorder(std::make_unique<PointerRecorder>(dir.file("pointer.txt"), monotonicMs()));
  tablet.pointerAt(100.25, 900.5);
  tablet.press(Source::Mouse);
  tablet.press(Source::KeyZ);    // Z still held by the mouse: no second record
  tablet.release(Source::Mouse);
  tablet.release(Source::KeyZ);
  tablet.pointerAt(-5, 500);      // off the scan
  tablet.press(Source::Key1);
  tablet.pointerAt(5, 500);       // held from off the scan: still no press
  tablet.release(Source::Key1);
  tablet.pointerAt(1999.9994, 0.0004);  // to the thousandth: the last one on the scan
  tablet.press(Source::Key3);
  EXPECT_EQ(received(), "SC,100.25,99.5,1\r\nSC,1999.999,1000,4\r\n");
  EXPECT_EQ(tablet.buttons(), kButton3);

  // The recorder has every change, Z once for the mouse and the key.
  std::string lines = testsupport::readFile(dir.file("pointer.txt"));
  std::string fields;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    fields += lines.substr(lines.find(' ', at) + 1, end - lines.find(' ', at) - 1) + ";";
    at = end + 1;
  }
  EXPECT_EQ(fields,
            "100.25 900.5 -;100.25 900.5 Z;100.25 900.5 -;-5 500 -;-5 500 1;5 500 1;5 500 -;1999.999 0 -;1999.999 0 3;");
}

}  // namespace
}  // namespace mirudan::platform
