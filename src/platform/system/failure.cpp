#include "platform/system/failure.h"

#include <cerrno>
#include <cstring>

namespace mirudan::platform {

const char* fileMessageFor(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return message::kDiskFull;
    case ENOENT:
    case ENOTDIR:
      return message::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return message::kWriteProtected;
    case EMFILE:
    case ENFILE:
      return message::kTooManyFiles;
    case ENAMETOOLONG:
    case EISDIR:
    case EINVAL:
    case EILSEQ:
      return message::kBadFileName;
    default:
      return message::kDeviceFault;
  }
}

PlatformFailure fileFailure(const std::string& path, int error) {
  return PlatformFailure(fileMessageFor(error), path + ": " + std::strerror(error));
}

}  // namespace mirudan::platform
