// A pen tablet from a recording in the text format of evemu-record
// (evemu-tools): the device's description (N:, I:, P:, B:, A: lines) and
// its events (E: lines). MIRUDAN_COM1=evemu:FILE replays such a recording
// through the pen's translation and the tablet's protocol engine, with the
// recorded times driving the 20 ms stream, so a tablet recorded on one
// machine ("record your tablet and send the file") runs on any other, and
// the pen path runs where there is no /dev/uinput.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/port/evdev_device.h"
#include "devices/port/pen_input.h"
#include "devices/port/tablet_engine.h"
#include "platform/port/port.h"

namespace mirudan::platform {

struct EvemuRecording {
  std::string name;
  // (type, code) the device has; type 0 (EV_SYN) holds the event types, as
  // the B: 00 line does.
  std::set<std::pair<unsigned, unsigned>> codes;
  std::map<unsigned, AbsAxis> axes;  // by ABS code
  std::vector<InputEvent> events;
};

// Reads evemu text (a description, events, or both). Throws PlatformFailure
// (device unavailable) naming `name` and the line that does not read.
EvemuRecording parseEvemu(std::string_view text, const std::string& name = "evemu");
// Reads a recording file. Throws PlatformFailure naming the file: missing,
// unreadable, not a regular file, or not evemu text.
EvemuRecording loadEvemuFile(const std::string& path);

// The recorded device's capabilities, as the pen probe asks a device.
class EvemuDescription : public EvdevDevice {
 public:
  explicit EvemuDescription(const EvemuRecording& recording) : rec_(recording) {}
  int fd() const override { return -1; }
  std::string name() const override { return rec_.name; }
  bool hasEvent(unsigned type, unsigned code) const override { return rec_.codes.count({type, code}) != 0; }
  AbsAxis absAxis(unsigned code) const override;
  int value(unsigned, unsigned) const override { return 0; }
  int grab(bool) override { return 0; }
  int next(InputEvent&) override { return 0; }

 private:
  const EvemuRecording& rec_;
};

// The port of a replayed recording: the events go through the pen
// translation into the tablet's protocol engine, which takes the commands
// sent at the recorded moment reached so far and makes the records; stream
// records fall due every 20 ms of recorded time. receive() replays until a
// record is there and returns 0 once the recording has run out (the end of
// the input, as at the end of a replay file). Nothing waits on a clock.
class EvemuReplayPort : public Port {
 public:
  EvemuReplayPort(EvemuRecording recording, PenButtons buttons);

  // As with a pen tablet: a take-back button, and the pen's position for
  // the status line (none when it leaves the tablet).
  void onTakeBack(std::function<void()> takeBack) { translator_.onTakeBack(std::move(takeBack)); }
  void onPointer(PenPointer::Listener listener) { pointer_.listen(std::move(listener)); }
  // The tablet's name and area, as the status line shows a pen tablet.
  std::string description() const;

  void send(std::string_view bytes) override;
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override;
  void close() override {}

  // Replays up to recorded time `ms` (from the first event), handing out
  // nothing; the records made wait for receive() or takeRecords().
  void replayUntil(std::int64_t ms);
  // The record lines made so far and not yet received, each without CR LF.
  std::vector<std::string> takeRecords();
  std::int64_t nowMs() const { return now_; }

 private:
  bool step();  // one event or one stream record; false at the end
  EvemuRecording rec_;
  TabletEngine engine_{"PT"};
  PenTranslator translator_;
  std::size_t next_ = 0;
  std::int64_t now_ = 0;
  std::int64_t startUs_ = 0;
  std::string out_;
  PenPointer pointer_;
};

}  // namespace mirudan::platform
