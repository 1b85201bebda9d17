#include "devices/port/open_port.h"
#include "digitizer/digitizer_link.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "devices/port/open_port.h"
#include "devices/port/replay_port.h"
#include "devices/port/tty_port.h"
#include "support/temp_dir.h"
#include "support/test_tablet.h"

using namespace mirudan;
using digitizer::DigitizerLink;
using digitizer::DigitizerRecord;
using platform::PlatformFailure;
using testsupport::TestTablet;

namespace {

const std::function<void()> kNoWake = [] {};

DigitizerLink linkOn(const TestTablet& tablet, platform::Reactor& reactor) {
  return DigitizerLink(
      std::make_unique<platform::TtyPort>(tablet.devicePath(), platform::ModemLinePolicy::Watch, reactor),
      reactor.trap());
}

// The record of a read that must give one.
DigitizerRecord recordOf(const digitizer::LinkRead& got) {
  EXPECT_FALSE(got.endOfInput());
  return got.record;
}

TEST(DigitizerLink, CommandsLeaveThePortAsTextAndOneCr) {
  TestTablet tablet("wait-command ST");
  platform::KeyTrap trap;
  platform::Reactor reactor{trap};
  DigitizerLink link = linkOn(tablet, reactor);
  tablet.start();
  for (const char* c : {"SC6350,4620", "OC0", "ST"}) link.send(c);
  ASSERT_TRUE(tablet.waitDone());
  link.send("PO");
  link.close();
  // The closing drain has handed every byte to the tablet.
  for (int i = 0; i < 200 && tablet.commands().size() < 4; ++i) usleep(5000);
  EXPECT_EQ(tablet.received(), "SC6350,4620\rOC0\rST\rPO\r");
  EXPECT_EQ(tablet.commands(), (std::vector<std::string>{"SC6350,4620", "OC0", "ST", "PO"}));
}

TEST(DigitizerLink, ReadsPressesAndAStreamThroughTheSerialPort) {
  TestTablet tablet(
      "press Z 1234 567\n"
      "press #5 -1 2.5\n"
      "period 1\n"
      "stream 2 10,20 11,21 12,22 release\n");
  platform::KeyTrap trap;
  platform::Reactor reactor{trap};
  DigitizerLink link = linkOn(tablet, reactor);
  tablet.start();
  link.send("PO");
  DigitizerRecord r = recordOf(link.read(kNoWake));
  EXPECT_EQ(r.tag, "T");
  EXPECT_EQ(r.x, 1234.0f);
  EXPECT_EQ(r.y, 567.0f);
  EXPECT_EQ(r.button, 1.0f);
  r = recordOf(link.read(kNoWake));
  EXPECT_EQ(r.x, -1.0f);
  EXPECT_EQ(r.y, 2.5f);
  EXPECT_EQ(r.button, 5.0f);
  link.send("SW");
  for (float i = 0; i < 3; ++i) {
    r = recordOf(link.read(kNoWake));
    EXPECT_EQ(r.x, 10 + i);
    EXPECT_EQ(r.y, 20 + i);
    EXPECT_EQ(r.button, 3.0f);
  }
  r = recordOf(link.read(kNoWake));
  EXPECT_EQ(r.x, 12.0f);
  EXPECT_EQ(r.button, 0.0f);
  EXPECT_TRUE(tablet.waitDone());
}

TEST(DigitizerLink, TabletHangingUpInTheMiddleOfARecordIsALineFault) {
  TestTablet tablet("press Z 1 2; raw \"T,12\"; hangup");
  platform::KeyTrap trap;
  platform::Reactor reactor{trap};
  DigitizerLink link = linkOn(tablet, reactor);
  tablet.start();
  link.send("PO");
  EXPECT_EQ(recordOf(link.read(kNoWake)).x, 1.0f);
  try {
    link.read(kNoWake);
    FAIL() << "no failure";
  } catch (const PlatformFailure& f) {
    EXPECT_EQ(f.message(), platform::message::kDeviceFault);
    EXPECT_EQ(f.detail(), tablet.devicePath() + ": hang-up");
  }
}

class Replay : public ::testing::Test {
 protected:
  std::string write(const std::string& bytes) {
    std::string path = dir_.file("tablet.rec");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }

  mirudan::testsupport::TempDir dir_;
  platform::KeyTrap trap_;
  platform::Reactor reactor_{trap_};
};

TEST_F(Replay, GivesEveryRecordInOrderThenTheEndOfTheInput) {
  // Enough records to cross the receive buffer and the replay's read size
  // many times; the last line lacks its CR.
  std::string bytes;
  const int count = 20000;
  for (int i = 0; i < count; ++i) bytes += "T," + std::to_string(i) + "," + std::to_string(-i) + ",1\r\n";
  bytes += "T,1,2";
  ASSERT_GT(bytes.size(), 4 * platform::ReplayPort::kChunk);
  DigitizerLink link(platform::openPort(platform::ReplayTablet{write(bytes)}, platform::ModemLinePolicy::Watch, reactor_),
                     trap_);
  link.send("PO");  // taken and dropped
  for (int i = 0; i < count; ++i) {
    const digitizer::LinkRead got = link.read(kNoWake);
    ASSERT_FALSE(got.endOfInput()) << i;
    ASSERT_EQ(got.record.x, static_cast<float>(i));
    ASSERT_EQ(got.record.y, static_cast<float>(-i));
  }
  // The end of the file is its own result, read again and again; the key
  // trap is left as it was.
  EXPECT_TRUE(link.read(kNoWake).endOfInput());
  EXPECT_TRUE(link.read(kNoWake).endOfInput());
  EXPECT_FALSE(trap_.endKeyMarked());
  EXPECT_FALSE(trap_.stopMarked());
}

// A port that counts the receives asked of the port it wraps.
class CountingPort : public platform::Port {
 public:
  CountingPort(std::unique_ptr<platform::Port> port, int& receives) : port_(std::move(port)), receives_(receives) {}
  void send(std::string_view bytes) override { port_->send(bytes); }
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override {
    ++receives_;
    return port_->receive(buffer, cap, onWake);
  }
  bool holdsBytes() const override { return port_->holdsBytes(); }
  void close() override { port_->close(); }

 private:
  std::unique_ptr<platform::Port> port_;
  int& receives_;
};

// The finished records go to the files before each read of the replay file,
// not before every hand-out of the receive buffer from a chunk already read;
// the paced replay waits before every slice it hands out, so the records go
// before each of them.
TEST_F(Replay, RecordsGoToTheFilesOncePerReadOfTheFile) {
  std::string bytes;
  while (bytes.size() < 3 * platform::ReplayPort::kChunk) bytes += "T,1234,5678,1\r\n";
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced);
    if (paced) bytes.resize(300);  // the paced replay hands out bytes at 960 a second
    int receives = 0;
    DigitizerLink link(std::make_unique<CountingPort>(platform::openPort(platform::ReplayTablet{write(bytes), paced},
                                                                         platform::ModemLinePolicy::Watch, reactor_),
                                                      receives),
                       trap_);
    int flushes = 0;
    link.beforeReceive([&] { ++flushes; });
    while (!link.read(kNoWake).endOfInput()) {
    }
    const auto reads = (bytes.size() + platform::ReplayPort::kChunk - 1) / platform::ReplayPort::kChunk;
    if (paced) {
      // However slowly the test runs (a slow run gets bigger slices), every
      // receive was preceded by the records going to the files.
      EXPECT_GE(receives, 2);
      EXPECT_EQ(flushes, receives);
    } else {
      EXPECT_GT(receives, static_cast<int>(reads) + 1);  // hand-outs from chunks already read
      EXPECT_EQ(flushes, static_cast<int>(reads) + 1);   // and once more for the end of the file
    }
  }
}

TEST_F(Replay, StopRequestIsHonouredWhileReplaying) {
  DigitizerLink link(platform::openPort(platform::ReplayTablet{write("T,1,2,1\r")}, platform::ModemLinePolicy::Watch,
                                        reactor_),
                     trap_);
  trap_.markStop(2);
  EXPECT_THROW(link.read(kNoWake), platform::EndRequested);
}

TEST_F(Replay, PortThatCannotBeOpenedGivesTheDeviceMessage) {
  struct Case {
    platform::TabletSource source;
    std::string detail;
  } cases[] = {
      {platform::ReplayTablet{dir_.file("none.rec")}, dir_.file("none.rec") + ": No such file or directory"},
      {platform::ReplayTablet{dir_.path()}, dir_.path() + ": Is a directory"},
      {platform::SerialTablet{dir_.file("ttyNONE")}, dir_.file("ttyNONE") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    try {
      platform::openPort(c.source, platform::ModemLinePolicy::Watch, reactor_);
      ADD_FAILURE() << "opened";
    } catch (const PlatformFailure& f) {
      EXPECT_EQ(f.message(), platform::message::kDeviceUnavailable);
      EXPECT_EQ(f.detail(), c.detail);
    }
  }
}

}  // namespace
