// The real binary on a virtual pen tablet made with libevdev's uinput: the
// recorded square played to it in its recorded time gives the square in
// millimetres in the DXF file, and the tablet is taken for the run alone.
// Needs /dev/uinput with write access; skipped with the reason elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/dxf_check.h"
#include "support/evemu_recording.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;

// The recorded tablet as a uinput device.
class VirtualPen {
 public:
  explicit VirtualPen(const testsupport::EvemuRecording& rec) {
    dev_ = libevdev_new();
    libevdev_set_name(dev_, rec.name.c_str());
    for (auto [type, code] : rec.codes) {
      if (type == EV_SYN) continue;  // the event types: enabled with their codes
      if (type == EV_ABS) {
        const platform::AbsAxis& a = rec.axes.at(code);
        input_absinfo info{};
        info.minimum = a.minimum;
        info.maximum = a.maximum;
        info.resolution = a.resolution;
        libevdev_enable_event_code(dev_, type, code, &info);
      } else {
        libevdev_enable_event_code(dev_, type, code, nullptr);
      }
    }
    error_ = -libevdev_uinput_create_from_device(dev_, LIBEVDEV_UINPUT_OPEN_MANAGED, &ui_);
  }
  ~VirtualPen() {
    if (ui_) libevdev_uinput_destroy(ui_);
    libevdev_free(dev_);
  }
  int error() const { return ui_ ? 0 : error_; }
  std::string devnode() const {
    const char* node = libevdev_uinput_get_devnode(ui_);
    return node ? node : "";
  }
  void write(const platform::InputEvent& ev) { libevdev_uinput_write_event(ui_, ev.type, ev.code, ev.value); }

 private:
  libevdev* dev_ = nullptr;
  libevdev_uinput* ui_ = nullptr;
  int error_ = 0;
};

// Whether another program holds the device (EVIOCGRAB is refused).
bool heldElsewhere(const std::string& devnode) {
  int fd = ::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::ioctl(fd, EVIOCGRAB, 1) != 0 && errno == EBUSY;
  if (!held) ::ioctl(fd, EVIOCGRAB, 0);
  ::close(fd);
  return held;
}

TEST(PenUinput, SquareThroughTheRealBinary) {
  if (::access("/dev/uinput", W_OK) != 0) {
    GTEST_SKIP() << "no virtual pen tablet here: /dev/uinput: " << std::strerror(errno);
  }
  testsupport::EvemuRecording rec =
      testsupport::loadEvemu({testsupport::penFixture("pen_100.desc"), testsupport::penFixture("square.events")});
  VirtualPen pen(rec);
  if (pen.error() != 0) GTEST_SKIP() << "no virtual pen tablet here: uinput: " << std::strerror(pen.error());
  std::this_thread::sleep_for(200ms);  // udev makes the node
  if (::access(pen.devnode().c_str(), R_OK) != 0) {
    GTEST_SKIP() << "the virtual pen tablet cannot be read here: " << pen.devnode() << ": " << std::strerror(errno);
  }

  testsupport::TempDir dir;
  testsupport::ChildStart start;
  start.env = testsupport::childEnvironment({"MIRUDAN_DISPLAY=none", "MIRUDAN_COM1=" + pen.devnode()});
  start.argv = {MIRUDAN_BINARY};
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  start.inFd = in[0];
  start.dir = dir.path();
  const pid_t pid = testsupport::startChild(start);
  ::close(in[0]);
  ASSERT_GT(pid, 0);
  const std::string answers = "zu\r100\r5\r";
  ASSERT_EQ(::write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));

  // The tablet's port is open, and the tablet taken, before the files exist.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!testsupport::fileExists(dir.file("zu.DXF")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(heldElsewhere(pen.devnode()));

  // The recorded events in their recorded time.
  std::int64_t previous = rec.events.empty() ? 0 : rec.events.front().timeUs;
  for (const platform::InputEvent& ev : rec.events) {
    std::this_thread::sleep_for(std::chrono::microseconds(ev.timeUs - previous));
    previous = ev.timeUs;
    pen.write(ev);
  }
  std::this_thread::sleep_for(300ms);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(in[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_FALSE(heldElsewhere(pen.devnode()));  // given back

  testsupport::DxfParts dxf = testsupport::checkDxf(testsupport::readFile(dir.file("zu.DXF")));
  EXPECT_TRUE(dxf.trailer);
  EXPECT_EQ(testsupport::linePoints(dxf), (std::vector<std::vector<double>>{{2000, 2000, 7000, 2000},
                                                                            {7000, 2000, 7000, 7000},
                                                                            {7000, 7000, 2000, 7000},
                                                                            {2000, 7000, 2000, 2000}}));
}

}  // namespace
}  // namespace mirudan

namespace mirudan {
namespace {

// The real binary on a pen recording as evemu-record writes it (the
// description, then the events, in one file): MIRUDAN_COM1=evemu:FILE
// replays it through the pen's path, in its recorded time, with no device.
struct EvemuRun {
  testsupport::TempDir dir;
  testsupport::ChildEnd end;
  std::string err;

  EvemuRun(const std::string& recording, const std::vector<std::string>& extra = {}) {
    const std::string file = dir.file("pen.evemu");
    testsupport::writeFile(file, recording);
    std::vector<std::string> env{"MIRUDAN_DISPLAY=none", "MIRUDAN_COM1=evemu:" + file};
    env.insert(env.end(), extra.begin(), extra.end());
    testsupport::writeFile(dir.file("answers"), "zu\n100\n5\n");
    testsupport::ChildStart start;
    start.argv = {MIRUDAN_BINARY};
    start.env = testsupport::childEnvironment(env);
    start.dir = dir.path();
    start.in = dir.file("answers");
    start.out = dir.file("out");
    start.err = dir.file("err");
    end = testsupport::waitChild(testsupport::startChild(start), std::chrono::seconds(30));
    err = testsupport::readFile(dir.file("err"));
  }
};

std::string fixtures(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& n : names) all += testsupport::readFile(testsupport::penFixture(n)) + "\n";
  return all;
}

// The pad's second button pressed and let go after the square, the pen away.
constexpr const char* kTakeBackPress =
    "E: 9.000000 0001 0101 1\nE: 9.000000 0000 0000 0000\n"
    "E: 9.100000 0001 0101 0\nE: 9.100000 0000 0000 0000\n";

TEST(PenEvemu, RecordingsReplayThroughThePensPath) {
  struct Case {
    const char* name;
    std::string recording;
    std::vector<std::string> env;
    std::size_t lines;  // LINE records in the DXF file at the end
  };
  const std::string square = fixtures({"pen_100.desc", "square.events"});
  const Case cases[] = {
      {"square", square, {}, 4},
      // BTN_1 is the take-back by default: the closed square is taken back.
      {"take-back button", square + kTakeBackPress, {}, 0},
      // Mapped away, the same press does nothing.
      {"take-back mapped away", square + kTakeBackPress, {"MIRUDAN_PEN_BUTTONS=B="}, 4},
  };
  for (const Case& c : cases) {
    EvemuRun run(c.recording, c.env);
    EXPECT_EQ(run.end.code, 0) << c.name << ": " << run.err;
    testsupport::DxfParts dxf = testsupport::checkDxf(testsupport::readFile(run.dir.file("zu.DXF")));
    EXPECT_TRUE(dxf.trailer) << c.name;
    EXPECT_EQ(testsupport::linePoints(dxf).size(), c.lines) << c.name;
    if (c.lines == 4) {
      EXPECT_EQ(testsupport::linePoints(dxf), (std::vector<std::vector<double>>{{2000, 2000, 7000, 2000},
                                                                                {7000, 2000, 7000, 7000},
                                                                                {7000, 7000, 2000, 7000},
                                                                                {2000, 7000, 2000, 2000}}))
          << c.name;
    }
  }
}

TEST(PenEvemu, RecordingsThatCannotBeReplayedAreNamed) {
  struct Case {
    const char* name;
    std::string recording;
    const char* said;
  };
  const Case cases[] = {
      {"not evemu text", "hello\n", "line 1 is not evemu-record text: hello"},
      {"no resolution", fixtures({"pad.desc"}), "no resolution in units per millimetre for ABS_X"},
      {"a bad event time", fixtures({"pen_100.desc"}) + "E: x.5 0001 014a 1\n", "is not evemu-record text"},
  };
  for (const Case& c : cases) {
    EvemuRun run(c.recording);
    EXPECT_EQ(run.end.code, 1) << c.name;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(testsupport::fileExists(run.dir.file("zu.DXF"))) << c.name;  // told before any file is made
  }
}

}  // namespace
}  // namespace mirudan
