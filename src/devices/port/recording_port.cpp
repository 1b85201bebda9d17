/*
 * Passes a port's bytes through while copying them to a file, written before the caller sees them,
 * so the file is never behind what the program has acted on.
 */
#include "devices/port/recording_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/descriptor.h"
#include "platform/system/failure.h"
#include "platform/system/regular_file.h"

namespace mirudan::platform {

RecordingPort::RecordingPort(std::unique_ptr<Port> port, const std::string& path)
    : port_(std::move(port)), path_(path) {
  // Only a regular file: a FIFO without a reader would keep the open
  // waiting.
  const OpenedFile opened = openRegularForWriting(path);
  fd_ = opened.fd;
  if (fd_ < 0) {
    // The destructor does not run when a constructor throws, so the port is closed here.
    port_->close();
    if (opened.error != 0) throw fileFailure(path, opened.error);
    throw PlatformFailure(FailureKind::BadFileName, path + ": " + opened.why);
  }
}

RecordingPort::~RecordingPort() { close(); }

std::size_t RecordingPort::receive(char* buffer, std::size_t cap, const std::function<void()>& onWake) {
  const std::size_t n = port_->receive(buffer, cap, onWake);
  if (fd_ >= 0) {
    if (const int error = writeAll(fd_, buffer, n); error != 0) throw fileFailure(path_, error);
  }
  return n;
}

void RecordingPort::close() {
  port_->close();
  // close() may run twice, once by the caller and again from the destructor; the file is synced
  // and closed only the first time.
  if (fd_ < 0) return;
  (void)::fsync(fd_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace mirudan::platform
