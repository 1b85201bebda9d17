/*
 * Feeds what one read yields to the decoder, until the input ends.
 */
#include "devices/console/key_reader.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace mirudan::platform {

void KeyReader::readOnce() {
  if (fd_ < 0) return;
  char buffer[4096];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    return;
  }
  // Interrupted or nothing ready yet: the descriptor is kept for a later call.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  fd_ = -1;
  keyboard_.endOfInput();
}

}  // namespace mirudan::platform
