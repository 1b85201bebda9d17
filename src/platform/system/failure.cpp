#include "platform/system/failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mirudan::platform {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&](unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      hex(c);
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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
