/*
 * Sorts an errno into a kind of failure, gives each kind its fixed message, and makes text fit to
 * print on one line. fileError() keeps the errno and the system's own reason beside the kind, so
 * the broad message loses no detail. escapeUnprintable() walks the text with utf8CharacterAt(),
 * which decides whether the next step copies a whole character or escapes a single byte.
 */
#include "platform/system/failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sjis.h"

namespace mirudan::platform {

namespace {

// The length of the well-formed UTF-8 character of 2 to 4 bytes at
// text[i], or 0 when none begins there. The second byte's range rules out
// overlong forms, surrogates and code points beyond U+10FFFF.
std::size_t utf8CharacterAt(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  const std::size_t n = sjis::utf8Length(lead);
  // The length is checked before any later byte is read: a three-byte character cut off after two,
  // at i = 0 in a text of 2, gives 3 > 2 and so 0.
  if (n < 2 || i + n > text.size()) return 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  // For example ED A0 80, which would be the surrogate U+D800, fails because A0 is above the 9F
  // set for its lead.
  if (b(i + 1) < low || b(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

std::string escapeUnprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&](unsigned char c) {
    // Four characters such as \x1B and the closing NUL fill the 5 bytes exactly.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      hex(c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = utf8CharacterAt(text, i); n == 0) {
      hex(c);  // a byte of no UTF-8 character (a Shift JIS name, a stray byte)
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A nonzero n has already shown that the second byte exists. C2 85 comes out as \xC2\x85,
      // while C2 A0 is copied unchanged.
      hex(c);  // a C1 control
      hex(static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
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
    // An errno not listed above, EIO or EBADF for example, is told as a device fault.
    default:
      return FailureKind::DeviceFault;
  }
}

Failure fileError(const std::string& path, int error) {
  return Failure{fileKindFor(error), error, path + ": " + std::strerror(error)};
}

}  // namespace mirudan::platform
