// The descriptor helpers: whole writes and reads past short transfers, and
// the whole-file reader's refusals.
#include "platform/system/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "platform/system/failure.h"
#include "support/temp_dir.h"

namespace mirudan {
namespace {

using platform::Descriptor;
using platform::FailureKind;

struct Pipe {
  Descriptor read;
  Descriptor write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Descriptor, ClosesWhatItHoldsOnceAndHandsItOver) {
  Pipe p;
  const int fd = p.read.get();
  {
    Descriptor moved(std::move(p.read));
    EXPECT_FALSE(p.read.open());
    EXPECT_EQ(moved.get(), fd);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));

  const int kept = p.write.release();
  EXPECT_FALSE(p.write.open());
  EXPECT_TRUE(isOpen(kept));
  Descriptor again(kept);
  EXPECT_EQ(again.close(), 0);
  EXPECT_FALSE(isOpen(kept));
  EXPECT_EQ(again.close(), 0);  // closing twice is harmless
}

// More than a pipe holds, so that the writes come short and, on a pipe that
// does not wait, are refused for now until the reader takes some.
TEST(Descriptor, WriteAllAndReadAllGoOnPastShortTransfers) {
  for (bool waits : {true, false}) {
    Pipe p;
    if (!waits) ::fcntl(p.write.get(), F_SETFL, O_NONBLOCK);
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    std::string got(bytes.size() + 10, '\0');
    std::size_t n = 0;
    int readError = -1;
    std::thread reader([&] {
      readError = platform::readAll(p.read.get(), got.data(), got.size(), n);
    });
    std::size_t written = 0;
    EXPECT_EQ(platform::writeAll(p.write.get(), bytes, &written), 0) << waits;
    EXPECT_EQ(written, bytes.size());
    p.write.reset();  // the end of the file for the reader
    reader.join();
    EXPECT_EQ(readError, 0);
    ASSERT_EQ(n, bytes.size());
    got.resize(n);
    EXPECT_EQ(got, bytes) << waits;
  }
}

TEST(Descriptor, WriteAllTellsTheErrnoAndWhatWentOut) {
  Pipe p;
  p.read.reset();
  std::size_t written = 99;
  // A pipe without a reader: EPIPE (SIGPIPE is ignored for the test).
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  EXPECT_EQ(platform::writeAll(p.write.get(), "abc", &written), EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(platform::writeAll(-1, "abc"), EBADF);
  EXPECT_EQ(platform::writeAll(p.write.get(), ""), 0);
}

TEST(WholeFile, ReadsARegularFileWhole) {
  testsupport::TempDir dir;
  std::string big(200000, 'x');
  big[123456] = '\0';
  for (const std::string& contents : {std::string(), std::string("one line\n"), big}) {
    testsupport::writeFile(dir.file("f"), contents);
    platform::Result<std::string> r = platform::readWholeFile(dir.file("f"));
    ASSERT_TRUE(r) << r.failure().detail;
    EXPECT_EQ(*r, contents);
  }
  testsupport::writeFile(dir.file("f"), std::string(100, 'y'));
  EXPECT_TRUE(platform::readWholeFile(dir.file("f"), 100));
}

TEST(WholeFile, RefusalsGiveTheErrnoAndTheFileKind) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("big"), std::string(101, 'y'));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.file("lone fifo").c_str(), 0600), 0);
  // A FIFO with a writer, so that opening it does not wait.
  Descriptor writer(::open(dir.file("fifo").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.open());
  const struct {
    const char* name;
    std::string path;
    std::size_t limit;
    int error;
    FailureKind kind;
    const char* reason = nullptr;  // behind the path; null: the errno's own text
  } cases[] = {
      {"missing", dir.file("missing"), 1000, ENOENT, FailureKind::PathNotFound},
      {"folder", dir.path(), 1000, EISDIR, FailureKind::BadFileName},
      {"fifo", dir.file("fifo"), 1000, EINVAL, FailureKind::BadFileName, "not a regular file (a FIFO)"},
      // No writer: refused at once rather than waited for.
      {"fifo without a writer", dir.file("lone fifo"), 1000, EINVAL, FailureKind::BadFileName,
       "not a regular file (a FIFO)"},
      {"past the limit", dir.file("big"), 100, EFBIG, FailureKind::DiskFull},
  };
  for (const auto& c : cases) {
    platform::Result<std::string> r = platform::readWholeFile(c.path, c.limit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.failure().error, c.error) << c.name;
    EXPECT_EQ(r.failure().kind, c.kind) << c.name;
    EXPECT_EQ(r.failure().detail, c.path + ": " + (c.reason ? c.reason : std::strerror(c.error))) << c.name;
  }
}

}  // namespace
}  // namespace mirudan
