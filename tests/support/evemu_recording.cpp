/*
 * Plays recorded events back through the evdev interface at the pace the caller sets. release()
 * moves a limit forward and puts a byte in a pipe so that the descriptor turns readable; next()
 * hands out events up to that limit. RecordedAccess keeps recordings by path and builds a new
 * RecordedDevice at each successful open(), which opened() then finds for the test.
 */
#include "support/evemu_recording.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mirudan::testsupport {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

EvemuRecording loadEvemu(const std::vector<std::string>& paths) {
  std::string all;
  // The added line end keeps a file without a final one from running into the first line of the
  // next.
  for (const std::string& p : paths) all += readAll(p) + "\n";
  return platform::parseEvemu(all);
}

RecordedDevice::RecordedDevice(EvemuRecording recording) : rec_(std::move(recording)) {
  // Non-blocking, or the draining loop in next() would hang on the empty pipe.
  if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

RecordedDevice::~RecordedDevice() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void RecordedDevice::signal() {
  if (pipe_[1] >= 0 && ::write(pipe_[1], "e", 1) < 0) {
  }
}

void RecordedDevice::release(std::size_t n) {
  // Compares with what is left instead of adding first, since the default SIZE_MAX would overflow:
  // with 10 events and 4 released, 3 gives 7 and SIZE_MAX gives 10.
  released_ = n >= rec_.events.size() - released_ ? rec_.events.size() : released_ + n;
  signal();
}

void RecordedDevice::unplug() {
  unplugged_ = true;
  if (pipe_[1] >= 0) ::close(pipe_[1]);  // the read end reports a hang-up
  // Keeps signal() and the destructor off the closed descriptor.
  pipe_[1] = -1;
}

bool RecordedDevice::hasEvent(unsigned type, unsigned code) const { return rec_.codes.count({type, code}) != 0; }

platform::AbsAxis RecordedDevice::absAxis(unsigned code) const {
  auto it = rec_.axes.find(code);
  return it == rec_.axes.end() ? platform::AbsAxis{} : it->second;
}

int RecordedDevice::value(unsigned type, unsigned code) const {
  auto it = values_.find({type, code});
  return it == values_.end() ? 0 : it->second;
}

int RecordedDevice::grab(bool on) {
  // A refused grab is not counted and leaves held_ as it was.
  if (on && busy_) return -EBUSY;
  (on ? grabs_ : ungrabs_)++;
  held_ = on;
  return 0;
}

int RecordedDevice::next(platform::InputEvent& ev) {
  if (next_ < released_) {
    ev = rec_.events[next_++];
    // This is what value() reports, so a code reads 0 until one of its events has been read.
    if (ev.type != EV_SYN) values_[{ev.type, ev.code}] = ev.value;
    return 1;
  }
  char buf[64];
  // Reached only when no released event is left, so the descriptor stays readable until the caller
  // has read them all.
  while (::read(pipe_[0], buf, sizeof buf) > 0) {
  }
  return unplugged_ ? -ENODEV : 0;
}

void RecordedAccess::addDevice(const std::string& path, EvemuRecording recording, std::optional<bool> udev) {
  if (!entries_.count(path)) order_.push_back(path);
  Entry& e = entries_[path];
  e.recording = std::move(recording);
  e.udev = udev;
}

void RecordedAccess::addRefused(const std::string& path, int error, std::optional<bool> udev) {
  if (!entries_.count(path)) order_.push_back(path);
  Entry& e = entries_[path];
  e.error = error;
  e.udev = udev;
}

// The pointer is borrowed: it is good only while the owner of the device from open() keeps it.
// Null before the first successful open.
RecordedDevice* RecordedAccess::opened(const std::string& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second.last;
}

std::optional<bool> RecordedAccess::udevTablet(const std::string& path) {
  auto it = entries_.find(path);
  return it == entries_.end() ? std::nullopt : it->second.udev;
}

std::optional<bool> RecordedAccess::udevPad(const std::string& path) {
  auto it = pads_.find(path);
  return it == pads_.end() ? std::nullopt : std::optional<bool>(it->second);
}

std::unique_ptr<platform::EvdevDevice> RecordedAccess::open(const std::string& path, int& error) {
  auto it = entries_.find(path);
  if (it == entries_.end()) {
    error = ENOENT;
    return nullptr;
  }
  if (!it->second.recording) {
    error = it->second.error;
    return nullptr;
  }
  // Copies the recording, so a reopened device starts at its first event with nothing released.
  auto d = std::make_unique<RecordedDevice>(*it->second.recording);
  it->second.last = d.get();
  return d;
}

}  // namespace mirudan::testsupport
