// Opening a file that must be a regular file (a recording, a calibration
// file, a drawing to mend): a FIFO, a device or a directory is refused at
// once, so that no open ever waits for a FIFO's other end.
#pragma once

#include <sys/types.h>

#include <string>

namespace mirudan::platform {

struct OpenedFile {
  int fd = -1;      // the descriptor (blocking, close-on-exec), or -1
  int error = 0;    // errno of the failure, or 0 when the file is of another kind
  std::string why;  // the reason for the failure, for messages
};

// Why a file of this mode is refused: "not a regular file (a FIFO)".
std::string notRegularReason(mode_t mode);

// For reading.
OpenedFile openRegularForReading(const std::string& path);

// For writing from its beginning: created (mode 0666 less the umask) when it
// is not there, else emptied.
OpenedFile openRegularForWriting(const std::string& path);

}  // namespace mirudan::platform
