// Pen tablets from recordings in the text format of evemu-record (evemu-tools):
// a device description (N:, I:, P:, B:, A: lines) and its events (E: lines),
// read into a test double of the evdev device, and replayed through the pen
// translation into the tablet's protocol records in recorded time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/port/evdev_device.h"
#include "devices/port/evemu_replay.h"
#include "devices/port/pen_input.h"
#include "platform/port/port.h"
#include "devices/port/tablet_engine.h"
#include "support/command_log.h"

namespace mirudan::testsupport {

using platform::EvemuRecording;
using platform::parseEvemu;
// Reads the files in order into one recording (a description, then events).
EvemuRecording loadEvemu(const std::vector<std::string>& paths);
#ifdef MIRUDAN_SOURCE_DIR
// A file under tests/pen.
inline std::string penFixture(const std::string& name) {
  return std::string(MIRUDAN_SOURCE_DIR) + "/tests/pen/" + name;
}
#endif

// The evdev device of a recording: its events wait until released; a pipe
// stands for the device's descriptor, readable while released events wait.
class RecordedDevice : public platform::EvdevDevice {
 public:
  explicit RecordedDevice(EvemuRecording recording);
  ~RecordedDevice() override;

  // Lets the next `n` events (all of them by default) be read.
  void release(std::size_t n = SIZE_MAX);
  // Unplugs the device: once the released events are read, next() fails
  // with -ENODEV and the descriptor reports a hang-up.
  void unplug();
  // How often grab(true) / grab(false) were asked, and whether held now.
  int grabs() const { return grabs_; }
  int ungrabs() const { return ungrabs_; }
  bool held() const { return held_; }
  // Another program holds the device: grab(true) fails with EBUSY.
  void setBusy() { busy_ = true; }

  int fd() const override { return pipe_[0]; }
  std::string name() const override { return rec_.name; }
  bool hasEvent(unsigned type, unsigned code) const override;
  platform::AbsAxis absAxis(unsigned code) const override;
  int value(unsigned type, unsigned code) const override;
  int grab(bool on) override;
  int next(platform::InputEvent& ev) override;

 private:
  void signal();
  EvemuRecording rec_;
  std::size_t next_ = 0, released_ = 0;
  std::map<std::pair<unsigned, unsigned>, int> values_;
  int pipe_[2] = {-1, -1};
  bool unplugged_ = false, busy_ = false, held_ = false;
  int grabs_ = 0, ungrabs_ = 0;
};

// An EvdevAccess over recorded devices: each path is a recording, a refused
// open (an errno) or missing; udev's word per path is set apart.
class RecordedAccess : public platform::EvdevAccess {
 public:
  void addDevice(const std::string& path, EvemuRecording recording, std::optional<bool> udev = std::nullopt);
  void addRefused(const std::string& path, int error, std::optional<bool> udev = std::nullopt);
  // The device opened last from `path`, for the checks.
  RecordedDevice* opened(const std::string& path) const;

  bool isInputDevice(const std::string& path) override { return entries_.count(path) != 0; }
  std::vector<std::string> candidates() override { return order_; }
  std::vector<std::string> siblings(const std::string& path) override { return siblings_[path]; }
  void setSiblings(const std::string& path, std::vector<std::string> others) { siblings_[path] = std::move(others); }
  std::optional<bool> udevTablet(const std::string& path) override;
  std::optional<bool> udevPad(const std::string& path) override;
  // udev's word on a path being a pad (none by default).
  void setUdevPad(const std::string& path, bool pad) { pads_[path] = pad; }
  std::unique_ptr<platform::EvdevDevice> open(const std::string& path, int& error) override;

 private:
  struct Entry {
    std::optional<EvemuRecording> recording;
    int error = 0;
    std::optional<bool> udev;
    RecordedDevice* last = nullptr;
  };
  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> siblings_;
  std::map<std::string, bool> pads_;
};

// The recorded pen's port, with the commands sent to it logged.
class PenReplayPort : public platform::EvemuReplayPort {
 public:
  PenReplayPort(EvemuRecording recording, platform::PenButtons buttons = platform::PenButtons::defaults())
      : EvemuReplayPort(std::move(recording), std::move(buttons)) {}
  void send(std::string_view bytes) override {
    EvemuReplayPort::send(bytes);
    commands_.take(bytes);
  }
  const std::vector<std::string>& commands() const { return commands_.commands(); }

 private:
  CommandLog commands_;
};

}  // namespace mirudan::testsupport
