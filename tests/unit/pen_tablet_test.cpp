// Pen tablets: the translation of recorded event streams into the tablet's
// protocol records, the button mapping, the device probe over recorded
// devices, the pen tablet on its socket pair, and a whole run tracing a
// square.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "devices/port/evdev_device.h"
#include "devices/port/pen_input.h"
#include "devices/port/pen_tablet.h"
#include "platform/system/failure.h"
#include "platform/system/reactor.h"
#include "run/run.h"
#include "support/dxf_check.h"
#include "support/evemu_recording.h"
#include "support/run_station.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using platform::PenButtons;
using testsupport::EvemuRecording;
using testsupport::loadEvemu;
using testsupport::penFixture;
using testsupport::PenReplayPort;

EvemuRecording recording(const std::string& events = "") {
  std::vector<std::string> files{penFixture("pen_100.desc")};
  if (!events.empty()) files.push_back(penFixture(events));
  return loadEvemu(files);
}

TEST(PenTranslation, DeviceUnitsToTabletUnits) {
  struct Case {
    platform::AbsAxis x, y;
    std::int32_t rawX, rawY, unitsX, unitsY;
  };
  const Case cases[] = {
      {{0, 15200, 100}, {0, 9500, 100}, 0, 9500, 0, 0},          // the lower left corner is the origin
      {{0, 15200, 100}, {0, 9500, 100}, 2000, 7500, 200, 200},   // 20 mm, 20 mm: Y flipped
      {{0, 15200, 100}, {0, 9500, 100}, 15200, 0, 1520, 950},    // the upper right corner
      {{0, 15200, 100}, {0, 9500, 100}, 2004, 7496, 200, 200},   // 0.04 mm rounds to the unit
      {{0, 15200, 100}, {0, 9500, 100}, 2005, 7495, 200, 200},   // a half goes to the even unit
      {{-500, 4500, 40}, {100, 3100, 40}, -500, 3100, 0, 0},     // ranges that do not start at 0
      {{-500, 4500, 40}, {100, 3100, 40}, 3500, 100, 1000, 750},
  };
  for (const Case& c : cases) {
    platform::PenTranslator t({c.x, c.y, true}, PenButtons::defaults());
    EXPECT_EQ(t.unitsX(c.rawX), c.unitsX) << c.rawX;
    EXPECT_EQ(t.unitsY(c.rawY), c.unitsY) << c.rawY;
  }
}

TEST(PenButtonsSetting, MappingsAndRefusals) {
  platform::Result<PenButtons> parsed = platform::parsePenButtons("");
  ASSERT_TRUE(parsed);
  PenButtons b = *parsed;
  const PenButtons d = PenButtons::defaults();
  EXPECT_EQ(b.sources, d.sources);
  struct Mapping {
    const char* text;
    int tip, stylus, stylus2, eraser, pad0, stylus3;
  };
  const Mapping mappings[] = {
      {"", 1, 2, 3, 4, 4, 0},
      {"3=BTN_STYLUS3", 1, 2, 3, 0, 0, 4},           // 3 replaced; 1 and 2 kept
      {"1=BTN_STYLUS2, 2=BTN_STYLUS", 1, 3, 2, 4, 4, 0},  // swapped, blanks allowed
      {"z=tip+BTN_0", 1, 2, 3, 4, 1, 0},             // a source named again leaves its old button
      {"3=", 1, 2, 3, 0, 0, 0},                      // none
      {"Z=eraser,3=tip", 4, 2, 3, 1, 0, 0},
  };
  for (const Mapping& m : mappings) {
    parsed = platform::parsePenButtons(m.text);
    ASSERT_TRUE(parsed) << m.text << ": " << parsed.failure().detail;
    b = *parsed;
    EXPECT_EQ(b.codeOf(PenButtons::kTip), m.tip) << m.text;
    EXPECT_EQ(b.codeOf(BTN_STYLUS), m.stylus) << m.text;
    EXPECT_EQ(b.codeOf(BTN_STYLUS2), m.stylus2) << m.text;
    EXPECT_EQ(b.codeOf(PenButtons::kEraser), m.eraser) << m.text;
    EXPECT_EQ(b.codeOf(BTN_0), m.pad0) << m.text;
    EXPECT_EQ(b.codeOf(BTN_STYLUS3), m.stylus3) << m.text;
  }
  // B is the take-back: BTN_1 by default, any source by the setting.
  EXPECT_EQ(d.codeOf(BTN_1), PenButtons::kTakeBack);
  parsed = platform::parsePenButtons("B=BTN_STYLUS2");
  ASSERT_TRUE(parsed) << parsed.failure().detail;
  b = *parsed;
  EXPECT_EQ(b.codeOf(BTN_STYLUS2), PenButtons::kTakeBack);
  EXPECT_EQ(b.codeOf(BTN_1), 0);
  for (const char* bad : {"4=BTN_0", "Z", "3=BTN_NOPE", "Z=BTN_TOUCH", "1=BTN_TOOL_PEN", "=tip", "C=BTN_0"}) {
    parsed = platform::parsePenButtons(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_FALSE(parsed.failure().detail.empty()) << bad;
  }
}

TEST(PenRecordings, PointSettingSendsOneRecordPerPressWherePressed) {
  PenReplayPort port(recording("buttons.events"));
  port.send("SC6350,4620\rOC0\rST\rPO\r");
  port.replayUntil(1000);
  // Tip, barrel 1, barrel 2, the pad button; the pad button out of
  // proximity sends nothing; the eraser end touching is button 3.
  EXPECT_EQ(port.takeRecords(),
            (std::vector<std::string>{"PT,100,100,1", "PT,200,100,2", "PT,300,100,3", "PT,400,100,4", "PT,500,100,4"}));
}

TEST(PenRecordings, SquareRecordsAtThePressesNotTheDrags) {
  PenReplayPort port(recording("square.events"));
  port.send("PO\r");
  port.replayUntil(2000);
  EXPECT_EQ(port.takeRecords(),
            (std::vector<std::string>{"PT,200,200,1", "PT,700,200,1", "PT,700,700,1", "PT,200,700,3"}));
}

TEST(PenRecordings, StreamEvery20MsWhileInProximity) {
  PenReplayPort port(recording("stream.events"));
  port.send("SW\r");
  port.replayUntil(1000);
  std::vector<std::string> expected;
  for (int t = 20; t <= 100; t += 20) expected.push_back("PT,100,100,0");   // hovering
  expected.push_back("PT,100,100,1");                                       // 120: the tip is down
  expected.push_back("PT,100,100,1");
  for (int t = 160; t <= 200; t += 20) expected.push_back("PT,150,100,1");  // moved at 150
  for (int t = 220; t <= 260; t += 20) expected.push_back("PT,200,100,0");  // lifted at 200
  for (int t = 420; t <= 460; t += 20) expected.push_back("PT,300,100,0");  // out from 260 to 400: nothing
  EXPECT_EQ(port.takeRecords(), expected);
}

TEST(PenRecordings, ButtonHeldThroughAModeChange) {
  PenReplayPort port(recording("held.events"));
  port.send("SW\r");
  port.replayUntil(120);
  // The tip (Z) held from 50 ms, the pad button (3) pressed on top at 100 ms.
  EXPECT_EQ(port.takeRecords(), (std::vector<std::string>{"PT,100,100,0", "PT,100,100,0", "PT,100,100,1",
                                                          "PT,100,100,1", "PT,100,100,1", "PT,100,100,4"}));
  // Button 3 changes the mode: the next mode asks for the point setting.
  // Letting go of the pad button with the tip still held sends nothing; the
  // tip's next press is a record.
  port.send("PO\r");
  port.replayUntil(1000);
  EXPECT_EQ(port.takeRecords(), (std::vector<std::string>{"PT,120,100,1"}));
}

// Probe cases over recorded devices.
class PenProbe : public ::testing::Test {
 protected:
  static EvemuRecording without(unsigned type, unsigned code) {
    EvemuRecording r = recording();
    r.codes.erase({type, code});
    return r;
  }
  static std::string failure(const platform::TabletSource& source, testsupport::RecordedAccess& access) {
    try {
      std::visit(platform::TabletCases{
                     [&](const platform::FoundPenTablet& t) { platform::openPenDevice(t, access); },
                     [&](const platform::EvdevTablet& t) { platform::openPenDevice(t, access); },
                     [](const auto&) { ADD_FAILURE() << "not a pen tablet"; },
                 },
                 source);
    } catch (const platform::PlatformFailure& f) {
      EXPECT_EQ(f.message(), platform::message::kDeviceUnavailable);
      return f.detail();
    }
    return "";
  }
};

TEST_F(PenProbe, PenFindsTheFirstPenTablet) {
  testsupport::RecordedAccess access;
  EvemuRecording keyboard;
  keyboard.name = "Keyboard";
  keyboard.codes = {{EV_KEY, KEY_A}};
  access.addDevice("/dev/input/event0", keyboard);
  access.addDevice("/dev/input/event1", recording(), false);        // udev: a pad, or no tablet
  access.addRefused("/dev/input/event2", EACCES);                   // not known to be a tablet
  access.addDevice("/dev/input/event3", without(EV_KEY, BTN_TOOL_PEN));  // still a stylus
  access.addDevice("/dev/input/event4", recording(), true);
  platform::PenDevice pen = platform::openPenDevice(platform::FoundPenTablet{}, access);
  EXPECT_EQ(pen.path, "/dev/input/event3");
  EXPECT_EQ(pen.device->name(), "Mirudan Test Pen");
}

// Pads as real tablets make them: the kernel's wacom driver gives every pad
// BTN_STYLUS, and the smaller pads report mouse-like buttons with no BTN_0.
EvemuRecording wacomPad() { return loadEvemu({penFixture("pad.desc")}); }
EvemuRecording smallPad() {
  EvemuRecording r = wacomPad();
  r.name = "Small Tablet Pad";
  r.codes.erase({EV_KEY, BTN_0});
  r.codes.erase({EV_KEY, BTN_1});
  r.codes.erase({EV_ABS, ABS_MISC});
  for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_FORWARD, BTN_BACK}) r.codes.insert({EV_KEY, code});
  return r;
}

TEST_F(PenProbe, PadsAreToldFromPens) {
  struct Case {
    const char* what;
    EvemuRecording device;
    bool pad;
  };
  EvemuRecording bigAxes = wacomPad();  // pad buttons, but a pen's axes and no ABS_MISC
  bigAxes.codes.erase({EV_ABS, ABS_MISC});
  bigAxes.axes[ABS_X] = {0, 15200, 100};
  const Case cases[] = {
      {"wacom pad", wacomPad(), true},
      {"small pad", smallPad(), true},
      {"pen", recording(), false},
      {"buttons on a pen's axes", bigAxes, false},
  };
  for (const Case& c : cases) {
    testsupport::RecordedDevice d(c.device);
    EXPECT_EQ(platform::looksLikePad(d), c.pad) << c.what;
  }
}

TEST_F(PenProbe, APadListedBeforeThePenIsPassedOver) {
  // No udev data (a container): the pad comes first and reports no
  // resolution; the probe goes on to the pen.
  for (const EvemuRecording& pad : {wacomPad(), smallPad()}) {
    testsupport::RecordedAccess access;
    access.addDevice("/dev/input/event3", pad);
    access.addDevice("/dev/input/event4", recording());
    platform::PenDevice pen = platform::openPenDevice(platform::FoundPenTablet{}, access);
    EXPECT_EQ(pen.path, "/dev/input/event4") << pad.name;
  }
  // udev's word decides where it has one, whatever the shape.
  testsupport::RecordedAccess access;
  access.addDevice("/dev/input/event3", recording());
  access.setUdevPad("/dev/input/event3", true);
  access.addDevice("/dev/input/event4", recording());
  EXPECT_EQ(platform::openPenDevice(platform::FoundPenTablet{}, access).path, "/dev/input/event4");
}

TEST_F(PenProbe, FailuresNameTheirReason) {
  struct Case {
    platform::TabletSource source;
    std::function<void(testsupport::RecordedAccess&)> setUp;
    const char* detail;  // a part of the detail line
  };
  auto zeroResolution = [] {
    EvemuRecording r = recording();
    r.axes[ABS_Y].resolution = 0;
    return r;
  };
  const platform::TabletSource kFound = platform::FoundPenTablet{};
  const platform::TabletSource kEvent5 = platform::EvdevTablet{"/dev/input/event5"};
  const Case cases[] = {
      {kFound, [](auto& a) { a.addRefused("/dev/input/event7", EACCES, true); },
       "/dev/input/event7: Permission denied; add your user to the input group (sudo adduser $USER input)"},
      {kFound, [](auto& a) { a.addRefused("/dev/input/event7", EACCES); }, "input group"},
      {kFound, [](auto&) {}, "pen: no pen tablet found among 0 input devices"},
      {kEvent5, [](auto& a) { a.addRefused("/dev/input/event5", EACCES); }, "input group"},
      {kEvent5, [](auto&) {}, "/dev/input/event5: No such file or directory"},
      {kEvent5, [](auto& a) { a.addRefused("/dev/input/event5", ENOTTY); },
       "not an evdev input device"},
      {kEvent5, [](auto& a) { a.addDevice("/dev/input/event5", without(EV_ABS, ABS_Y)); },
       "no absolute position (ABS_X and ABS_Y)"},
      {kEvent5, [&](auto& a) { a.addDevice("/dev/input/event5", zeroResolution()); },
       "no resolution in units per millimetre for ABS_Y"},
  };
  for (const Case& c : cases) {
    testsupport::RecordedAccess access;
    c.setUp(access);
    EXPECT_NE(failure(c.source, access).find(c.detail), std::string::npos) << c.detail;
  }
}

TEST_F(PenProbe, ADevicePathNeedsOnlyTheAxes) {
  testsupport::RecordedAccess access;
  EvemuRecording plain = without(EV_KEY, BTN_TOOL_PEN);
  plain.codes.erase({EV_KEY, BTN_TOOL_RUBBER});
  access.addDevice("/dev/input/event9", plain);
  platform::PenDevice d = platform::openPenDevice(platform::EvdevTablet{"/dev/input/event9"}, access);
  EXPECT_FALSE(platform::geometryOf(*d.device).reportsProximity);  // always in proximity
}

TEST(PenCandidates, ById_ByPath_ThenEventN_EachOnce) {
  testsupport::TempDir dir;
  std::string in = dir.path();
  ASSERT_EQ(std::system(("mkdir " + in + "/by-id " + in + "/by-path && cd " + in +
                         " && touch event2 event10 event1 mouse0 && ln -s ../event10 by-id/usb-Pen-event-stylus &&"
                         " ln -s ../mouse0 by-id/usb-Mouse-mouse && ln -s ../event2 by-path/pci-0-event &&"
                         " ln -s ../event10 by-path/pci-1-event")
                            .c_str()),
            0);
  std::vector<std::string> expected{in + "/event10", in + "/event2", in + "/event1"};
  EXPECT_EQ(platform::eventDeviceCandidates(in), expected);
}

// The pen tablet on its socket pair, with a recorded device.
class PenTabletTest : public ::testing::Test {
 protected:
  PenTabletTest() {
    access.addDevice("/dev/input/event4", recording("buttons.events"));
    tablet = std::make_unique<platform::PenTablet>(
        reactor, platform::openPenDevice(platform::EvdevTablet{"/dev/input/event4"}, access), PenButtons::defaults());
    device = access.opened("/dev/input/event4");
    reactor.add(tablet.get());
  }
  ~PenTabletTest() override { reactor.remove(tablet.get()); }

  // Reads through the port until `lines` record lines have come.
  std::vector<std::string> records(std::size_t lines) {
    std::string got;
    while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
      char buf[256];
      got.append(buf, port->receive(buf, sizeof buf, [] {}));
    }
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = got.find("\r\n", at)) != std::string::npos; at = end + 2)
      out.push_back(got.substr(at, end - at));
    return out;
  }

  platform::KeyTrap trap;
  platform::Reactor reactor{trap};
  testsupport::RecordedAccess access;
  std::unique_ptr<platform::PenTablet> tablet;
  testsupport::RecordedDevice* device = nullptr;
  std::unique_ptr<platform::Port> port;
};

TEST_F(PenTabletTest, TakenWhileTheRunReadsAndGivenBackAtClose) {
  EXPECT_EQ(tablet->description(), "Mirudan Test Pen 152x95mm");
  device->release(8);  // in proximity, the tip down: before the port is open
  reactor.pump();
  EXPECT_FALSE(device->held());
  port = tablet->openPort();
  EXPECT_TRUE(device->held());
  port->send("PO\r");
  device->release();
  // The tip that was down before the port opened is no press; the rest are.
  EXPECT_EQ(records(4), (std::vector<std::string>{"PT,200,100,2", "PT,300,100,3", "PT,400,100,4", "PT,500,100,4"}));
  port->close();
  reactor.pump();
  EXPECT_FALSE(device->held());
  EXPECT_EQ(device->ungrabs(), 1);
}

TEST_F(PenTabletTest, UnpluggedIsAHangUpAfterWhatCame) {
  port = tablet->openPort();
  port->send("PO\r");
  device->release(8);  // the tip's press
  device->unplug();
  EXPECT_EQ(records(1), std::vector<std::string>{"PT,100,100,1"});
  try {
    char buf[64];
    port->receive(buf, sizeof buf, [] {});
    ADD_FAILURE() << "no failure";
  } catch (const platform::PlatformFailure& f) {
    EXPECT_EQ(f.message(), platform::message::kDeviceFault);
    EXPECT_NE(f.detail().find("/dev/input/event4"), std::string::npos) << f.detail();
  }
  EXPECT_FALSE(device->held());
}

TEST_F(PenTabletTest, ThePadBesideThePenIsReadAndTakenWithIt) {
  // The tablet again, with its pad as a device of its own beside the pen.
  access.addDevice("/dev/input/event5", loadEvemu({penFixture("pad.desc"), penFixture("pad.events")}));
  access.addDevice("/dev/input/event6", recording());  // another pen: not a pad
  access.setSiblings("/dev/input/event4", {"/dev/input/event6", "/dev/input/event5"});
  reactor.remove(tablet.get());
  tablet = std::make_unique<platform::PenTablet>(
      reactor, platform::openPenDevice(platform::EvdevTablet{"/dev/input/event4"}, access), PenButtons::defaults());
  reactor.add(tablet.get());
  device = access.opened("/dev/input/event4");
  testsupport::RecordedDevice* pad = access.opened("/dev/input/event5");
  ASSERT_TRUE(tablet->hasPad());
  port = tablet->openPort();
  EXPECT_TRUE(pad->held());
  port->send("PO\r");
  device->release(4);  // the pen in proximity at (10,10) mm
  reactor.pump();
  pad->release();  // button 3 on the pad; its X and Y are not the pen's
  EXPECT_EQ(records(1), std::vector<std::string>{"PT,100,100,4"});
  port->close();
  reactor.pump();
  EXPECT_FALSE(pad->held());
}

TEST_F(PenTabletTest, SmallPadsAndUdevPadsAreTakenAlong) {
  struct Case {
    const char* what;
    EvemuRecording pad;
    std::optional<bool> udevPad;
  };
  EvemuRecording odd = recording();  // not shaped as a pad, but udev says it is one
  odd.name = "Odd Pad";
  const Case cases[] = {{"small pad", smallPad(), std::nullopt}, {"udev's pad", odd, true}};
  for (const Case& c : cases) {
    testsupport::RecordedAccess a;
    a.addDevice("/dev/input/event4", recording());
    a.addDevice("/dev/input/event5", c.pad);
    if (c.udevPad) a.setUdevPad("/dev/input/event5", *c.udevPad);
    a.setSiblings("/dev/input/event4", {"/dev/input/event5"});
    platform::PenDevice pen = platform::openPenDevice(platform::EvdevTablet{"/dev/input/event4"}, a);
    EXPECT_EQ(pen.padPath, "/dev/input/event5") << c.what;
  }
}

TEST_F(PenTabletTest, ThePadsTakeBackButtonIsBackspaceAndThePenFeedsThePointer) {
  // The pad's second button (BTN_1) pressed and let go, the pen away: a
  // take-back, and no record.
  EvemuRecording pad = wacomPad();
  pad.events = testsupport::parseEvemu("E: 0.0 0001 0101 1\nE: 0.0 0000 0000 0\n"
                                       "E: 0.1 0001 0101 0\nE: 0.1 0000 0000 0\n")
                   .events;
  access.addDevice("/dev/input/event5", pad);
  access.setSiblings("/dev/input/event4", {"/dev/input/event5"});
  reactor.remove(tablet.get());
  tablet = std::make_unique<platform::PenTablet>(reactor, platform::openPenDevice(platform::EvdevTablet{"/dev/input/event4"}, access),
                                                 PenButtons::defaults());
  int takenBack = 0;
  std::vector<std::optional<float>> pointer;
  tablet->onTakeBack([&] { ++takenBack; });
  tablet->onPointer([&](std::optional<float> x, std::optional<float>) { pointer.push_back(x); });
  reactor.add(tablet.get());
  device = access.opened("/dev/input/event4");
  port = tablet->openPort();
  port->send("PO\r");
  access.opened("/dev/input/event5")->release();
  reactor.pump();
  EXPECT_EQ(takenBack, 1);
  device->release(8);  // the pen in proximity at (10,10) mm, the tip's press
  // The first record is the tip's: the take-back sent none.
  EXPECT_EQ(records(1), std::vector<std::string>{"PT,100,100,1"});
  ASSERT_FALSE(pointer.empty());
  EXPECT_EQ(pointer.back(), std::optional<float>(100.0f));
}

TEST_F(PenTabletTest, HeldByAnotherProgram) {
  device->setBusy();
  EXPECT_THROW(port = tablet->openPort(), platform::PlatformFailure);
}

// The run with a recorded pen: a 50 mm square on a tablet of 100 units per
// millimetre, at 1/100, is 5000 mm a side in the DXF file.
TEST(PenRun, SquareInTrueMillimetres) {
  testsupport::RunStation station;
  station.type({station.dir.file("zu"), "100", "5"});
  run::RunPlatform p{station.console, station.screen, *station.files,
                     [] { return std::make_unique<PenReplayPort>(recording("square.events")); }, nullptr, nullptr};
  run::RunOutcome outcome = run::runSystem("", p);
  EXPECT_EQ(outcome.status, 0);

  testsupport::DxfParts dxf = testsupport::checkDxf(testsupport::readFile(station.dir.file("zu.DXF")));
  ASSERT_EQ(dxf.problem, "");
  EXPECT_TRUE(dxf.trailer);
  std::vector<std::vector<double>> lines = testsupport::linePoints(dxf);
  ASSERT_EQ(dxf.records.size(), 4u);
  EXPECT_EQ(lines, (std::vector<std::vector<double>>{{2000, 2000, 7000, 2000},
                                                     {7000, 2000, 7000, 7000},
                                                     {7000, 7000, 2000, 7000},
                                                     {2000, 7000, 2000, 2000}}));
}

}  // namespace
}  // namespace mirudan
