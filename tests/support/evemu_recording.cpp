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

EvemuRecording parseEvemu(const std::string& text) {
  EvemuRecording rec;
  std::map<unsigned, std::size_t> bytesSeen;  // B: bytes read so far per event type
  std::istringstream in(text);
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    if (std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    auto bad = [&] { throw std::runtime_error("evemu line " + std::to_string(lineNo) + ": " + line); };
    if (line.size() < 2 || line[1] != ':') bad();
    std::istringstream f(line.substr(2));
    switch (line[0]) {
      case 'N':
        rec.name = line.size() > 3 ? line.substr(3) : "";
        break;
      case 'I':
      case 'P':
      case 'L':
      case 'S':
        break;  // bus and ids, properties, LEDs, switches: not asked
      case 'B': {
        unsigned type = 0, byte = 0;
        if (!(f >> std::hex >> type)) bad();
        std::size_t& at = bytesSeen[type];
        while (f >> std::hex >> byte) {
          for (unsigned bit = 0; bit < 8; ++bit)
            if (byte & (1u << bit)) rec.codes.insert({type, static_cast<unsigned>(at * 8 + bit)});
          ++at;
        }
        break;
      }
      case 'A': {
        unsigned code = 0;
        int minimum = 0, maximum = 0, fuzz = 0, flat = 0, resolution = 0;
        if (!(f >> std::hex >> code >> std::dec >> minimum >> maximum >> fuzz >> flat)) bad();
        f >> resolution;  // from format 1.2 on
        rec.axes[code] = platform::AbsAxis{minimum, maximum, resolution};
        break;
      }
      case 'E': {
        std::string time;
        unsigned type = 0, code = 0;
        long value = 0;
        if (!(f >> time >> std::hex >> type >> code >> std::dec >> value)) bad();
        std::size_t dot = time.find('.');
        if (dot == std::string::npos) bad();
        platform::InputEvent ev;
        ev.timeUs = std::stoll(time.substr(0, dot)) * 1000000 + std::stoll(time.substr(dot + 1));
        ev.type = static_cast<std::uint16_t>(type);
        ev.code = static_cast<std::uint16_t>(code);
        ev.value = static_cast<std::int32_t>(value);
        rec.events.push_back(ev);
        break;
      }
      default:
        bad();
    }
  }
  return rec;
}

EvemuRecording loadEvemu(const std::vector<std::string>& paths) {
  std::string all;
  for (const std::string& p : paths) all += readAll(p) + "\n";
  return parseEvemu(all);
}

RecordedDevice::RecordedDevice(EvemuRecording recording) : rec_(std::move(recording)) {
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
  released_ = n >= rec_.events.size() - released_ ? rec_.events.size() : released_ + n;
  signal();
}

void RecordedDevice::unplug() {
  unplugged_ = true;
  if (pipe_[1] >= 0) ::close(pipe_[1]);  // the read end reports a hang-up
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
  if (on && busy_) return -EBUSY;
  (on ? grabs_ : ungrabs_)++;
  held_ = on;
  return 0;
}

int RecordedDevice::next(platform::InputEvent& ev) {
  if (next_ < released_) {
    ev = rec_.events[next_++];
    if (ev.type != EV_SYN) values_[{ev.type, ev.code}] = ev.value;
    return 1;
  }
  char buf[64];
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
  auto d = std::make_unique<RecordedDevice>(*it->second.recording);
  it->second.last = d.get();
  return d;
}

namespace {

platform::PenTranslator::Geometry geometryOfRecording(const EvemuRecording& rec) {
  RecordedDevice d(rec);
  return platform::geometryOf(d);
}

}  // namespace

PenReplayPort::PenReplayPort(EvemuRecording recording, platform::PenButtons buttons)
    : rec_(std::move(recording)), translator_(geometryOfRecording(rec_), std::move(buttons)) {
  if (!rec_.events.empty()) startUs_ = rec_.events.front().timeUs;
  translator_.start({}, 0, 0, 0, engine_);
}

void PenReplayPort::send(std::string_view bytes) {
  engine_.takeCommandBytes(bytes, now_);
  commands_.take(bytes);
}

bool PenReplayPort::step() {
  if (next_ >= rec_.events.size()) return false;
  const platform::InputEvent& ev = rec_.events[next_];
  const std::int64_t at = (ev.timeUs - startUs_) / 1000;
  const int due = engine_.timeoutMs(now_);
  if (due >= 0 && now_ + due <= at) {
    now_ += due;
    engine_.tick(now_);
  } else {
    now_ = std::max(now_, at);
    translator_.event(ev, now_, engine_);
    ++next_;
  }
  out_ += engine_.takeOutput();
  return true;
}

void PenReplayPort::replayUntil(std::int64_t ms) {
  while (next_ < rec_.events.size()) {
    const std::int64_t at = (rec_.events[next_].timeUs - startUs_) / 1000;
    const int due = engine_.timeoutMs(now_);
    if (std::min<std::int64_t>(at, due >= 0 ? now_ + due : at) > ms) break;
    step();
  }
  // Stream records due before `ms` with no event left before it.
  for (int due; (due = engine_.timeoutMs(now_)) >= 0 && now_ + due <= ms;) {
    now_ += due;
    engine_.tick(now_);
    out_ += engine_.takeOutput();
  }
  now_ = std::max(now_, ms);
}

std::vector<std::string> PenReplayPort::takeRecords() {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = out_.find("\r\n", at)) != std::string::npos; at = end + 2)
    out.push_back(out_.substr(at, end - at));
  out_.erase(0, at);
  return out;
}

std::size_t PenReplayPort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  while (out_.empty()) {
    if (onWake) onWake();
    if (!step()) return 0;
  }
  std::size_t n = std::min(cap, out_.size());
  std::memcpy(buffer, out_.data(), n);
  out_.erase(0, n);
  return n;
}

}  // namespace mirudan::testsupport
