#include "devices/port/virtual_tablet.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/system/failure.h"
#include "platform/system/key_trap.h"

namespace mirudan::platform {
namespace {

using Source = VirtualTablet::ButtonSource;

TEST(VirtualTabletMapping, ScreenPixelsToTabletUnits) {
  struct Case {
    float px, py;
    std::int32_t x, y;
  };
  const Case cases[] = {
      {170, 360, 0, 0},         // the frame's lower left corner is the origin
      {630, 40, 6133, 4267},    // upper right corner: 613.33 mm, 426.67 mm
      {171.5f, 358.5f, 20, 20},  // 2 mm
      {170.5f, 359.5f, 7, 7},   // half a screen pixel of a zoomed window: 0.667 mm
      {0, 399, -2267, -520},    // left of and below the frame
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualTablet::unitsFromScreenX(c.px), c.x) << c.px;
    EXPECT_EQ(VirtualTablet::unitsFromScreenY(c.py), c.y) << c.py;
  }
}

// The tablet with the system's end opened as the port.
class VirtualTabletTest : public ::testing::Test {
 protected:
  VirtualTabletTest() : tablet(reactor), systemFd(tablet.systemFd()), port(tablet.openPort()) { reactor.add(&tablet); }

  // Everything the tablet has sent so far, read through the port.
  std::string received() {
    std::string out;
    for (;;) {
      // Read only what is there: the port's receive would wait for more.
      reactor.pump();
      char buf[512];
      ssize_t n = ::recv(systemFd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
      if (n <= 0) break;
      std::size_t got = port->receive(buf, sizeof buf, [] {});
      out.append(buf, got);
    }
    return out;
  }
  // Serves the wait for about `ms` milliseconds.
  void serveFor(int ms) {
    std::int64_t end = monotonicMs() + ms;
    while (monotonicMs() < end) reactor.waitOnce(-1, 0, static_cast<int>(end - monotonicMs()));
  }

  KeyTrap trap;
  Reactor reactor{trap};
  VirtualTablet tablet;
  int systemFd;  // owned by the port; peeked at to read only what is there
  std::unique_ptr<Port> port;
};

TEST_F(VirtualTabletTest, PointSettingSendsOneRecordPerPress) {
  tablet.pointerAt(171.5f, 358.5f);
  tablet.press(Source::Mouse);
  tablet.press(Source::Mouse);  // still held (a repeat): no second record
  tablet.release(Source::Mouse);
  tablet.pointerAt(630, 40);
  for (Source s : {Source::KeyZ, Source::Key1, Source::Key2, Source::Key3}) {
    tablet.press(s);
    tablet.release(s);
  }
  EXPECT_EQ(received(),
            "VT,20,20,1\r\n"
            "VT,6133,4267,1\r\nVT,6133,4267,2\r\nVT,6133,4267,3\r\nVT,6133,4267,4\r\n");
}

TEST_F(VirtualTabletTest, SetUpCommandsAreTakenAndSwChoosesTheStream) {
  port->send("SC6350,4620\rOC0\rST\r");
  reactor.pump();
  EXPECT_EQ(tablet.setting(), VirtualTablet::Setting::Point);
  port->send("S");
  reactor.pump();
  port->send("W\r");  // a command split over two reads
  reactor.pump();
  EXPECT_EQ(tablet.setting(), VirtualTablet::Setting::Stream);

  tablet.pointerAt(170, 360);
  serveFor(70);
  tablet.press(Source::KeyZ);
  tablet.press(Source::Key2);  // the one pressed last is reported
  serveFor(50);
  tablet.release(Source::Key2);
  serveFor(50);
  tablet.release(Source::KeyZ);
  serveFor(50);
  port->send("PO\r");
  reactor.pump();
  EXPECT_EQ(tablet.setting(), VirtualTablet::Setting::Point);
  std::string all = received();

  // Records every 20 ms: the codes run 0..., 3..., 1..., 0...
  std::vector<char> codes;
  for (std::size_t at = 0; (at = all.find("VT,0,0,", at)) != std::string::npos; at += 7) codes.push_back(all[at + 7]);
  ASSERT_GE(codes.size(), 8u) << all;
  EXPECT_LE(codes.size(), 13u) << all;
  std::string runs;
  for (char c : codes)
    if (runs.empty() || runs.back() != c) runs.push_back(c);
  EXPECT_EQ(runs, "0310") << all;

  serveFor(60);  // the point setting sends nothing by itself
  EXPECT_EQ(received(), "");
}

TEST_F(VirtualTabletTest, QuickTapInTheStreamIsReportedOnce) {
  port->send("SW\r");
  reactor.pump();
  tablet.pointerAt(170, 360);
  serveFor(30);
  // Pressed and let go between two stream records: the next record still
  // reports it, the ones after it report no button again.
  tablet.press(Source::Key3);
  tablet.release(Source::Key3);
  serveFor(70);
  std::string all = received();
  std::string codes;
  for (std::size_t at = 0; (at = all.find("VT,0,0,", at)) != std::string::npos; at += 7) codes += all[at + 7];
  ASSERT_NE(codes.find('4'), std::string::npos) << all;
  EXPECT_EQ(codes.find('4'), codes.rfind('4')) << all;
  EXPECT_EQ(codes.back(), '0') << all;
}

TEST_F(VirtualTabletTest, PortReceiveWaitsThroughTheReactor) {
  port->send("SW\r");
  int wakes = 0;
  char buf[64];
  std::size_t n = port->receive(buf, sizeof buf, [&] { ++wakes; });
  EXPECT_EQ(std::string(buf, n), "VT,0,0,0\r\n");
  EXPECT_GE(wakes, 1);
}

TEST_F(VirtualTabletTest, ClosedPortFailsAsADevice) {
  port->close();
  EXPECT_THROW(port->send("PO\r"), PlatformFailure);
  reactor.pump();  // the tablet notices and stops serving
  tablet.press(Source::KeyZ);
  EXPECT_EQ(tablet.timeoutMs(), -1);
}

}  // namespace
}  // namespace mirudan::platform
