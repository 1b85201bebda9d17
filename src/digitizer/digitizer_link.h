// The serial channel to the tablet: commands out (text + CR), records in.
// It knows the protocol, not what the modes do with the records.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "digitizer/calibration_fit.h"
#include "digitizer/digitizer_record.h"
#include "digitizer/record_parser.h"
#include "platform/port/port.h"
#include "platform/system/key_trap.h"

namespace mirudan::digitizer {

// What a read of the link gives: the next record, or the end of the input
// (a replay whose file has run out; a tablet's port never ends).
struct LinkRead {
  enum class Kind { Record, EndOfInput };
  Kind kind = Kind::Record;
  DigitizerRecord record;  // for Kind::Record

  bool endOfInput() const { return kind == Kind::EndOfInput; }
};

class DigitizerLink {
 public:
  static constexpr std::size_t kReceiveBuffer = 512;

  // The wait for a record honours the stops marked in `trap`.
  DigitizerLink(std::unique_ptr<platform::Port> port, const platform::KeyTrap& trap)
      : trap_(trap), port_(std::move(port)) {}
  ~DigitizerLink() { close(); }

  // Sends the command text followed by one CR. Throws PlatformFailure.
  void send(std::string_view command);
  // Waits with no time limit for the next complete record, or the end of
  // the input. Every wake-up of the wait is a step boundary for stops (throws
  // platform::EndRequested); `onWake` runs after it. Throws PlatformFailure.
  LinkRead read(const std::function<void()>& onWake = {});
  // Drains the output and closes. Never throws.
  void close();

  // Runs before every read from the port that may read the device or wait
  // (run control writes the finished records there, so nothing finished
  // waits in the program while the tablet is read); not while the port
  // still holds bytes of its last read. May throw PlatformFailure.
  void beforeReceive(std::function<void()> hook) { beforeReceive_ = std::move(hook); }
  // From now on every record's X and Y are mapped through the sheet
  // calibration before read() hands the record out. A record off the
  // tablet, or one the calibration cannot map, is never handed out: read()
  // tells `refused` why and waits for the next record.
  void setSheetTransform(const SheetTransform& transform, std::function<void(RecordProblem)> refused = {}) {
    sheet_ = transform;
    refused_ = std::move(refused);
  }

 private:
  const platform::KeyTrap& trap_;
  std::function<void()> beforeReceive_;
  std::unique_ptr<platform::Port> port_;
  RecordParser parser_;
  std::optional<SheetTransform> sheet_;
  std::function<void(RecordProblem)> refused_;
  char buffer_[kReceiveBuffer];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace mirudan::digitizer
