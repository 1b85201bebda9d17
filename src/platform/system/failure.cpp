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

const char* messageFor(FailureKind kind) {
  switch (kind) {
    case FailureKind::NoResponse:
      return message::kNoResponse;
    case FailureKind::DeviceFault:
      return message::kDeviceFault;
    case FailureKind::BufferOverflow:
      return message::kBufferOverflow;
    case FailureKind::DeviceUnavailable:
      return message::kDeviceUnavailable;
    case FailureKind::DiskFull:
      return message::kDiskFull;
    case FailureKind::PathNotFound:
      return message::kPathNotFound;
    case FailureKind::WriteProtected:
      return message::kWriteProtected;
    case FailureKind::TooManyFiles:
      return message::kTooManyFiles;
    case FailureKind::BadFileName:
      return message::kBadFileName;
    case FailureKind::BadValue:
      break;
  }
  return "";
}

FailureKind fileKindFor(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FailureKind::DiskFull;
    case ENOENT:
    case ENOTDIR:
      return FailureKind::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FailureKind::WriteProtected;
    case EMFILE:
    case ENFILE:
      return FailureKind::TooManyFiles;
    case ENAMETOOLONG:
    case EISDIR:
    case EINVAL:
    case EILSEQ:
      return FailureKind::BadFileName;
    default:
      return FailureKind::DeviceFault;
  }
}

Failure fileError(const std::string& path, int error) {
  return Failure{fileKindFor(error), error, path + ": " + std::strerror(error)};
}

}  // namespace mirudan::platform
