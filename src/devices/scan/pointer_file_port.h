// COM1 for a scan tablet driven by a pointer file (MIRUDAN_POINTER=PATH): the
// file's events are the pointer over the scan, fed to the built-in tablet's
// engine as the sheet window's mouse would be, and taken as fast as the run
// takes the records. The events' own times are the tablet's clock: between
// two events the stream setting sends a record every 20 ms of that clock,
// and an event at the moment a stream record is due comes before it. The
// commands the system sends act at the time of the last event taken. When
// the events have run out and their records have been handed out,
// receive() returns 0: the run ends as at the end of a replay file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "devices/scan/pointer_file.h"
#include "devices/scan/scan_tablet.h"
#include "platform/port/port.h"
#include "devices/port/tablet_engine.h"

namespace mirudan::platform {

class PointerFilePort : public Port {
 public:
  // `recorder`, when given, writes each event as it is taken, at its own
  // time.
  PointerFilePort(std::vector<PointerEvent> events, const SheetMapping& mapping,
                  std::unique_ptr<PointerRecorder> recorder = nullptr);
  // Ink snapping of the records (null: none); the pointer record keeps the
  // file's own positions.
  void setSnap(snap::SheetSnapping* snap) { cursor_.setSnap(snap); }

  void send(std::string_view bytes) override;
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override;
  // Records are made without waiting for anything, as from a replay file.
  bool holdsBytes() const override { return !output_.empty() || next_ < events_.size(); }
  void close() override {}

 private:
  // Moves the tablet's clock on to its next record or event; false when the
  // events have run out.
  bool advance();

  std::vector<PointerEvent> events_;
  std::size_t next_ = 0;
  ScanCursor cursor_;
  TabletEngine engine_;
  std::int64_t clockMs_ = 0;
  std::string output_;  // records made and not yet handed out
  std::unique_ptr<PointerRecorder> recorder_;
};

// Reads the pointer file at `path`. Returns none with `why` set to one line
// (the file's reason, or "line N: ..." for a malformed line).
std::optional<std::vector<PointerEvent>> readPointerFile(const std::string& path, std::string& why);

}  // namespace mirudan::platform
