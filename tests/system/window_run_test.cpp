// The real binary with the window display and the built-in tablet, driven
// as a person would with the mouse and keys (xdotool under the X server the
// tests run with): a closed outline, a point, F12 and F10; three elements
// taken back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef MIRUDAN_TEST_HAVE_X11
#include <X11/Xlib.h>
#endif

#include "output/value_formatter.h"
#include "devices/port/virtual_tablet.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::readFile;

std::string sh(const std::string& command) { return testsupport::shell(command).out; }

// CPU time (user + system) of a process, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) {
      stime = std::stol(f);
      break;
    }
  }
  return utime + stime;
}

std::string single(float v) {
  char buf[32];
  char* end = output::ValueFormatter::single(buf, v);
  return std::string(buf, end);
}

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!testsupport::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // `com1` empty: the built-in tablet. Standard error goes to the file "err".
  void start(const std::string& com1 = "") {
    testsupport::ChildStart child;
    std::vector<std::string> settings{"MIRUDAN_DISPLAY=window", "MIRUDAN_ZOOM=1"};
    if (!com1.empty()) settings.push_back("MIRUDAN_COM1=" + com1);
    child.env = testsupport::childEnvironment(settings);
    child.argv = {MIRUDAN_BINARY, "txt"};
    child.dir = dir_.path();
    child.err = dir_.path() + "/err";
    pid_ = testsupport::startChild(child);
    ASSERT_GT(pid_, 0);
    window_ = sh("xdotool search --sync --onlyvisible --name '^mirudan$' | head -1");
    window_ = window_.substr(0, window_.find('\n'));
    ASSERT_FALSE(window_.empty());
    std::string geometry = sh("xdotool getwindowgeometry --shell " + window_);
    x_ = std::atoi(geometry.substr(geometry.find("X=") + 2).c_str());
    y_ = std::atoi(geometry.substr(geometry.find("Y=") + 2).c_str());
    move(320, 200);
    sh("xdotool windowfocus --sync " + window_);
  }

  void move(int px, int py) {
    sh("xdotool mousemove " + std::to_string(x_ + px) + " " + std::to_string(y_ + py));
    std::this_thread::sleep_for(50ms);
  }
  void click(int px, int py) {
    move(px, py);
    sh("xdotool click 1");
    std::this_thread::sleep_for(100ms);
  }
  void key(const std::string& k) {
    sh("xdotool key " + k);
    std::this_thread::sleep_for(100ms);
  }
  void type(const std::string& text) {
    sh("xdotool type --delay 20 '" + text + "'");
    key("Return");
  }
  int wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  std::string window_;
  int x_ = 0, y_ = 0;
};

// Asks the window to close as a window manager does: WM_DELETE_WINDOW.
bool closeWindow(const std::string& id) {
#ifdef MIRUDAN_TEST_HAVE_X11
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window w = std::strtoul(id.c_str(), nullptr, 10);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return true;
#else
  (void)id;
  return false;
#endif
}

// The real-world value the built-in tablet gives for a screen pixel, at
// scale 1: whole tablet units, divided by 10 on arrival.
float worldX(int px) { return static_cast<float>(platform::VirtualTablet::unitsFromScreenX(px)) / 10; }
float worldY(int py) { return static_cast<float>(platform::VirtualTablet::unitsFromScreenY(py)) / 10; }

// A failure in the window: the message and its reason stay on the screen
// until a key is pressed; the exit status and standard error are as always.
TEST_F(WindowRun, FailureStaysInTheWindowUntilAKey) {
  const std::string port = dir_.file("ttyUSB0");  // unplugged
  // Told before the first question: no answer is typed.
  start(port);
  EXPECT_EQ(wait(1500ms), -1) << "the window went away with its message";
  EXPECT_FALSE(sh("xdotool search --onlyvisible --name '^mirudan$'").empty());
  const std::string shot = dir_.file("failure.png");
  if (testsupport::haveProgram("import")) {
    sh("import -window " + window_ + " '" + shot + "' 2>/dev/null");
    EXPECT_TRUE(testsupport::fileExists(shot));
  }
  key("space");
  EXPECT_EQ(wait(5s), 1);
  EXPECT_EQ(readFile(dir_.file("err")), "デバイスが使用できません(ERR=68)\n" + port +
                                            ": No such file or directory\nmirudan: no file written\n");
}

TEST_F(WindowRun, ClosedOutlineAPointSnapshotAndEnd) {
  start();
  type("zu");
  type("1");
  type("5");
  std::this_thread::sleep_for(300ms);

  // While the run waits for a press the window's process uses no CPU.
  long before = cpuTicks(pid_);
  std::this_thread::sleep_for(2s);
  long used = cpuTicks(pid_) - before;
  EXPECT_LE(used, sysconf(_SC_CLK_TCK) / 20) << "more than 5 % of a core while waiting";

  // A closed triangle: Z, Z, then button 2 (the keys 1, 2, 3 are the cursor
  // buttons 1, 2, 3, codes 2, 3, 4).
  click(300, 300);
  click(400, 300);
  move(400, 200);
  key("2");
  // Button 3: point mode; a point with Z on layer 0-0.
  key("3");
  click(500, 150);
  key("F12");
  key("F10");
  click(200, 350);  // the press after F10 ends the run and is not taken
  ASSERT_EQ(wait(10s), 0);

  std::string dxf = readFile(dir_.file("zu.DXF"));
  auto line = [&](int ax, int ay, int bx, int by) {
    return " 10 \r\n" + single(worldX(ax)) + "\r\n 20 \r\n" + single(worldY(ay)) + "\r\n 11 \r\n" +
           single(worldX(bx)) + "\r\n 21 \r\n" + single(worldY(by)) + "\r\n";
  };
  EXPECT_NE(dxf.find(line(300, 300, 400, 300)), std::string::npos) << dxf.substr(1514);
  EXPECT_NE(dxf.find(line(400, 300, 400, 200)), std::string::npos);
  EXPECT_NE(dxf.find(line(400, 200, 300, 300)), std::string::npos) << "the closing segment";
  EXPECT_NE(dxf.find("POINT\r\n 8 \r\n 0-0\r\n 62 \r\n 1 \r\n 10 \r\n" + single(worldX(500)) +
                     "\r\n 20 \r\n" + single(worldY(150)) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(dxf.substr(dxf.size() - 23), " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n");
  // Two segments and the point have text records; the closing segment none.
  std::string txt = readFile(dir_.file("zu.TXT"));
  EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 6);

  // F12 saved the screen as a 640 x 400 PNG.
  std::string png = readFile(dir_.file("mirudan-001.png"));
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 640u);
  EXPECT_EQ(be32(20), 400u);
}

// A closed outline, a point and a curve, then BACKSPACE three times (once
// as the right mouse button): the screen and the files are those from before
// the three elements.
TEST_F(WindowRun, ThreeElementsTakenBack) {
  start();
  type("zu");
  type("1");
  type("5");
  std::this_thread::sleep_for(300ms);
  key("3");  // point mode
  key("3");  // curve mode
  key("F12");
  const std::string before = readFile(dir_.file("zu.DXF"));

  key("3");  // line mode: a closed triangle
  click(300, 300);
  click(400, 300);
  move(400, 200);
  key("2");
  key("3");  // point mode: a point over the outline
  click(350, 280);
  key("3");  // curve mode: a curve across the outline, traced with Z held
  move(250, 250);
  sh("xdotool mousedown 1");
  std::this_thread::sleep_for(200ms);
  for (int x = 260; x <= 450; x += 10) move(x, 250 + (x % 40));
  sh("xdotool mouseup 1");
  std::this_thread::sleep_for(300ms);
  const std::string traced = readFile(dir_.file("zu.DXF"));
  auto count = [&](const std::string& what) {
    int n = 0;
    for (std::size_t at = traced.find(what); at != std::string::npos; at = traced.find(what, at + 1)) ++n;
    return n;
  };
  // The outline's 3 LINEs and the curve's; the point and the curve's markers.
  EXPECT_GE(count("\r\nLINE\r\n"), 5);
  EXPECT_GE(count("\r\nPOINT\r\n"), 4);

  key("BackSpace");
  sh("xdotool click 3");
  std::this_thread::sleep_for(100ms);
  key("BackSpace");
  key("F12");
  EXPECT_EQ(readFile(dir_.file("zu.DXF")), before);
  EXPECT_EQ(readFile(dir_.file("zu.TXT")), "");
  const std::string first = readFile(dir_.file("mirudan-001.png"));
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(readFile(dir_.file("mirudan-002.png")) == first) << "the screen differs from before the elements";
  key("F10");
  click(200, 350);
  ASSERT_EQ(wait(10s), 0);
}

// The built-in tablet's area is the frame: a click or a button key with the
// pointer outside it (over the texts, above the frame) is no press.
TEST_F(WindowRun, PressesOutsideTheFrameAreNoPresses) {
  start();
  type("zu");
  type("1");
  type("5");
  std::this_thread::sleep_for(300ms);
  key("3");  // point mode
  click(100, 380);  // over the text strip below the frame
  click(400, 20);   // above the frame
  move(640 - 2, 200);  // right of the frame
  key("z");
  click(300, 300);  // the one point inside
  key("F10");
  click(200, 350);
  ASSERT_EQ(wait(10s), 0);
  const std::string dxf = readFile(dir_.file("zu.DXF"));
  int points = 0;
  for (std::size_t at = dxf.find("\r\nPOINT\r\n"); at != std::string::npos; at = dxf.find("\r\nPOINT\r\n", at + 1)) {
    ++points;
  }
  EXPECT_EQ(points, 1);
  EXPECT_EQ(readFile(dir_.file("err")).rfind("mirudan: zu.DXF: 0 LINE, 1 POINT, ", 0), 0u) << readFile(dir_.file("err"));
}

TEST_F(WindowRun, ClosingTheWindowEndsTheRunWithTheTrailer) {
  start();
  type("zu");
  type("1");
  type("5");
  click(300, 300);
  click(400, 300);
  key("1");  // finishes the chain open: one LINE
  if (!closeWindow(window_)) GTEST_SKIP() << "built without Xlib";
  int status = wait(10s);
  std::string dxf = readFile(dir_.file("zu.DXF"));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dxf.substr(dxf.size() - 23), " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n");
  EXPECT_NE(dxf.find("LINE"), std::string::npos);
}

}  // namespace
}  // namespace mirudan
