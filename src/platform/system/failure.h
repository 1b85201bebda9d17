// A failure of a device or file operation that stops the run.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mirudan::platform {

// Thrown by the platform when a device or file operation fails. `message` is
// the platform message (UTF-8, for example
// "ディスクに書き込むスペースがありません(ERR=61)"); `detail` names the path or
// device and gives the operating system's own reason.
class PlatformFailure : public std::runtime_error {
 public:
  PlatformFailure(std::string message, std::string detail)
      : std::runtime_error(message), message_(std::move(message)), detail_(std::move(detail)) {}
  const std::string& message() const { return message_; }
  const std::string& detail() const { return detail_; }

 private:
  std::string message_;
  std::string detail_;
};

// The platform messages.
namespace message {
inline constexpr const char* kNoResponse = "デバイスから応答がありません(ERR=24)";
inline constexpr const char* kDeviceFault = "I/O デバイス に異常があります(ERR=57)";
inline constexpr const char* kBufferOverflow = "通信用バッファがオーバーフローしました(ERR=69)";
inline constexpr const char* kDeviceUnavailable = "デバイスが使用できません(ERR=68)";
inline constexpr const char* kDiskFull = "ディスクに書き込むスペースがありません(ERR=61)";
inline constexpr const char* kPathNotFound = "パスが見つかりません(ERR=76)";
inline constexpr const char* kWriteProtected = "書き込みが禁止されています(ERR=70)";
inline constexpr const char* kTooManyFiles = "ファイルを開きすぎています(ERR=67)";
inline constexpr const char* kBadFileName = "ファイル名が正しくありません(ERR=64)";
}  // namespace message

// The text with its control characters (C0, DEL, and C1 in UTF-8) written
// as \xNN, so that a name holding a newline or an escape sequence cannot
// break a message's line or act on the terminal.
std::string printable(std::string_view text);

// The message for a failed file operation with the given errno.
const char* fileMessageFor(int error);

// A failure of a file operation on `path` (UTF-8) with the given errno.
PlatformFailure fileFailure(const std::string& path, int error);

}  // namespace mirudan::platform
