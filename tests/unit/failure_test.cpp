// The failure kinds: a file operation's errno decides the kind, the kind the
// platform message.
#include "platform/system/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mirudan {
namespace {

using platform::FailureKind;

// Several errno values may share one kind: ENOSPC, EDQUOT and EFBIG all give DiskFull and so the
// same message. A new errno needs a row with both its kind and its message, since the two are
// checked separately.
TEST(FailureKind, FileErrnoDecidesTheKindAndTheKindTheMessage) {
  const struct {
    int error;
    FailureKind kind;
    const char* message;
  } cases[] = {
      {ENOSPC, FailureKind::DiskFull, platform::message::kDiskFull},
      {EDQUOT, FailureKind::DiskFull, platform::message::kDiskFull},
      {EFBIG, FailureKind::DiskFull, platform::message::kDiskFull},
      {ENOENT, FailureKind::PathNotFound, platform::message::kPathNotFound},
      {ENOTDIR, FailureKind::PathNotFound, platform::message::kPathNotFound},
      {EACCES, FailureKind::WriteProtected, platform::message::kWriteProtected},
      {EROFS, FailureKind::WriteProtected, platform::message::kWriteProtected},
      {EMFILE, FailureKind::TooManyFiles, platform::message::kTooManyFiles},
      {EILSEQ, FailureKind::BadFileName, platform::message::kBadFileName},
      {EIO, FailureKind::DeviceFault, platform::message::kDeviceFault},
  };
  for (const auto& c : cases) {
    const platform::PlatformFailure f = platform::fileFailure("a.DXF", c.error);
    EXPECT_EQ(f.kind(), c.kind) << c.error;
    // The original errno survives the mapping, so a caller can still tell EDQUOT from ENOSPC after
    // both became DiskFull.
    EXPECT_EQ(f.error(), c.error);
    EXPECT_EQ(f.message(), c.message);
    EXPECT_STREQ(f.what(), c.message);
    // The detail names the file and the system's own text for the errno, which keeps apart the
    // causes that the shared message hides.
    EXPECT_EQ(f.detail(), std::string("a.DXF: ") + std::strerror(c.error));
  }
  // These kinds come from no errno in the table, so their messages are looked up directly by kind.
  EXPECT_STREQ(platform::messageFor(FailureKind::NoResponse), platform::message::kNoResponse);
  EXPECT_STREQ(platform::messageFor(FailureKind::BufferOverflow), platform::message::kBufferOverflow);
  EXPECT_STREQ(platform::messageFor(FailureKind::DeviceUnavailable), platform::message::kDeviceUnavailable);
  EXPECT_STREQ(platform::messageFor(FailureKind::BadValue), "");
}

}  // namespace
}  // namespace mirudan
