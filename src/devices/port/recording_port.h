// MIRUDAN_RECORD=FILE: every byte the tablet sends is copied to FILE as it
// arrives, so that any session (the built-in tablet's too) can be replayed
// later with replay:FILE and gives the same records.
#pragma once

#include <memory>
#include <string>

#include "platform/port/port.h"

namespace mirudan::platform {

class RecordingPort : public Port {
 public:
  // Creates or replaces FILE (mode 0666 less the umask). Throws
  // PlatformFailure with the file message when it cannot be created.
  RecordingPort(std::unique_ptr<Port> port, const std::string& path);
  ~RecordingPort() override;
  RecordingPort(const RecordingPort&) = delete;
  RecordingPort& operator=(const RecordingPort&) = delete;

  void send(std::string_view bytes) override { port_->send(bytes); }
  // The bytes received are appended to FILE with one write before they are
  // handed on; a failed write stops the run with the file message.
  std::size_t receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) override;
  bool holdsBytes() const override { return port_->holdsBytes(); }
  // Closes the port, then flushes FILE to disk and closes it. Never throws.
  void close() override;

 private:
  std::unique_ptr<Port> port_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace mirudan::platform
