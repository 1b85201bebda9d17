// COM1 "replay:PATH": the bytes of PATH are what the tablet sends, read in
// order; commands are taken and dropped. At the end of the file receive()
// returns 0 (the run then ends as if F10 had been pressed while a record was
// awaited). PATH may also be a pipe: its bytes are awaited like a tablet's.
#pragma once

#include <memory>
#include <string>

#include "platform/port/port.h"
#include "platform/system/reactor.h"

namespace mirudan::platform {

class ReplayPort : public Port {
 public:
  // Bytes read from the file at once; the records are handed out from here.
  static constexpr std::size_t kChunk = 64 * 1024;

  // Throws PlatformFailure (device unavailable, ERR=68, "<path>: <reason>")
  // when PATH cannot be opened for reading or is a directory.
  ReplayPort(const std::string& path, Reactor& reactor);
  ~ReplayPort() override;
  ReplayPort(const ReplayPort&) = delete;
  ReplayPort& operator=(const ReplayPort&) = delete;

  void send(std::string_view bytes) override;
  // A read error: line fault (ERR=57) naming the path.
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override;
  void close() override;

 private:
  int fd_ = -1;
  std::string path_;
  Reactor& reactor_;
  std::unique_ptr<char[]> chunk_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace mirudan::platform
