// COM1 "replay:PATH": the bytes of PATH are what the tablet sends, read in
// order; commands are taken and dropped. At the end of the file receive()
// returns 0, the end of the input (the run then ends as at F10 pressed while
// a record was awaited). PATH may also be a pipe: its bytes are awaited like a tablet's.
// Paced ("replay-paced:PATH"), the bytes are handed out no faster than the
// serial line carries them (960 bytes a second at 9600 baud, 8N1), counted
// from the first look for received bytes, so that a recorded session can be
// watched as it was traced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/port/port.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

class ReplayPort : public Port {
 public:
  // Bytes read from the file at once; the records are handed out from here.
  static constexpr std::size_t kChunk = 64 * 1024;
  // Bytes a second on the tablet's line: 9600 baud, ten bits a byte.
  static constexpr int kLineBytesPerSecond = 960;

  // Throws PlatformFailure (device unavailable, ERR=68, "<path>: <reason>")
  // when PATH cannot be opened for reading or is a directory.
  ReplayPort(const std::string& path, Reactor& reactor, bool paced = false);
  ~ReplayPort() override;
  ReplayPort(const ReplayPort&) = delete;
  ReplayPort& operator=(const ReplayPort&) = delete;

  void send(std::string_view bytes) override;
  // A read error: line fault (ERR=57) naming the path.
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override;
  // Bytes of the chunk read last are still to be handed out (never while
  // paced: the paced replay waits between slices).
  bool holdsBytes() const override { return begin_ < end_ && !paced_; }
  void close() override;

 private:
  int fd_ = -1;
  std::string path_;
  Reactor& reactor_;
  std::unique_ptr<char[]> chunk_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool paced_ = false;
  std::int64_t startMs_ = -1;   // the first look for bytes (paced)
  std::uint64_t handedOut_ = 0;  // bytes handed out so far
};

}  // namespace mirudan::platform
