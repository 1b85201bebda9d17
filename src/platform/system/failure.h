// A failure of a device or file operation, or a value outside the accepted
// forms: its kind (what failed, which decides the message), the errno when
// the operating system gave one, and the detail naming what failed.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mirudan::platform {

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

// What failed. Each kind but BadValue has one platform message.
enum class FailureKind {
  NoResponse,         // the device sent nothing
  DeviceFault,        // a device or file read or write failed
  BufferOverflow,     // the device's bytes came faster than they were taken
  DeviceUnavailable,  // the device could not be opened or used
  DiskFull,           // no room on the disk (or past the file size limit)
  PathNotFound,       // a folder or file of the path does not exist
  WriteProtected,     // the file or folder may not be written
  TooManyFiles,       // no descriptor left
  BadFileName,        // the name cannot be a file's
  BadValue,           // a setting or a file's contents outside the accepted forms
};

// The platform message of a kind; "" for BadValue, whose detail is the whole
// line to tell.
const char* messageFor(FailureKind kind);

// The kind of a failed file operation with the given errno.
FailureKind fileKindFor(int error);

struct Failure {
  FailureKind kind = FailureKind::DeviceFault;
  int error = 0;       // the errno, or 0 when the operating system gave none
  std::string detail;  // names the path or device and gives the reason
  const char* message() const { return messageFor(kind); }
};

// Thrown by the platform when a device or file operation fails. `message` is
// the platform message (UTF-8, for example
// "ディスクに書き込むスペースがありません(ERR=61)"); `detail` names the path or
// device and gives the operating system's own reason.
class PlatformFailure : public std::runtime_error {
 public:
  explicit PlatformFailure(Failure failure)
      : std::runtime_error(failure.message()), failure_(std::move(failure)), message_(failure_.message()) {}
  PlatformFailure(FailureKind kind, std::string detail, int error = 0)
      : PlatformFailure(Failure{kind, error, std::move(detail)}) {}
  const Failure& failure() const { return failure_; }
  FailureKind kind() const { return failure_.kind; }
  int error() const { return failure_.error; }
  const std::string& message() const { return message_; }
  const std::string& detail() const { return failure_.detail; }

 private:
  Failure failure_;
  std::string message_;
};

// The one escaping rule of every diagnostic: the text with its control
// characters (C0, DEL, and C1 in UTF-8) and every byte that is no part of a
// well-formed UTF-8 character written as \xNN, so that a name holding a
// newline, an escape sequence or bytes of another encoding cannot break a
// message's line or act on the terminal.
std::string escapeUnprintable(std::string_view text);

// The message for a failed file operation with the given errno.
inline const char* fileMessageFor(int error) { return messageFor(fileKindFor(error)); }

// A failure of a file operation on `path` (UTF-8) with the given errno.
Failure fileError(const std::string& path, int error);
inline PlatformFailure fileFailure(const std::string& path, int error) {
  return PlatformFailure(fileError(path, error));
}

}  // namespace mirudan::platform
