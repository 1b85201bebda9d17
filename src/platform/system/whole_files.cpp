/*
 * Reads regular files as streams and replaces a file's contents through a temporary copy beside
 * it. Opening for a stream and opening for a rewrite go through the same check, and both read with
 * the same retrying helper. A stream owns its descriptor and closes it when destroyed, while a
 * rewrite closes its own on each way out. A rewrite runs in a fixed order: copy, flush, give the
 * original its second name, rename the copy into place, flush the directory. Until that last
 * rename succeeds, a failure removes the temporary file.
 */
#include "platform/system/whole_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system/descriptor.h"
#include "platform/system/failure.h"
#include "platform/system/regular_file.h"

namespace mirudan::platform {

namespace {

void writeOrThrow(int fd, std::string_view bytes, const std::string& name) {
  if (const int error = writeAll(fd, bytes); error != 0) throw fileFailure(name, error);
}

// A read interrupted by a signal is repeated. The count may be less than `most` before the end of
// the file, so a caller that needs an exact length has to loop.
std::size_t readSome(int fd, char* into, std::size_t most, const std::string& name) {
  for (;;) {
    const ssize_t n = ::read(fd, into, most);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw fileFailure(name, errno);
  }
}

// "a.dxf" gives ".", "/a.dxf" gives "/" and "/d/a.dxf" gives "/d".
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The caller owns the returned descriptor. An error of 0 without a descriptor means a file of
// another kind: there is no errno to report, so the reason text goes into the failure.
int openOrThrow(const std::string& path) {
  OpenedFile opened = openRegularForReading(path);
  if (opened.fd >= 0) return opened.fd;
  if (opened.error != 0) throw fileFailure(path, opened.error);
  throw PlatformFailure(FailureKind::BadFileName, path + ": " + opened.why);
}

class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::size_t read(char* into, std::size_t most) override { return readSome(fd_, into, most, name_); }

 private:
  int fd_;
  std::string name_;
};

class PosixWholeFiles : public WholeFiles {
 public:
  std::unique_ptr<ByteSource> open(const std::string& path) override {
    return std::make_unique<FileSource>(openOrThrow(path), path);
  }

  bool exists(const std::string& path) override {
    struct stat st {};
    // lstat does not follow links, so a symbolic link that leads nowhere still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
  }

  std::string linkTarget(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) throw fileFailure(path, errno);
    std::string target = resolved;
    std::free(resolved);
    return target;
  }

  void rewrite(const std::string& path, std::uint64_t keep, std::string_view add,
               const std::string& backup) override {
    const int in = openOrThrow(path);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      const int error = errno;
      ::close(in);
      throw fileFailure(path, error);
    }
    // The copy is made in the file's own directory because rename cannot cross file systems.
    // mkstemp writes the chosen name over the X's, so `temp` names the real file from then on.
    std::string temp = path + ".mend-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
      const int error = errno;
      ::close(in);
      throw fileFailure(temp, error);
    }
    try {
      // The kept bytes are copied a piece at a time.
      char buf[65536];
      for (std::uint64_t left = keep; left > 0;) {
        // The comparison is made in 64 bits before the cast, so a large `keep` is not cut short.
        // With `keep` 70000 the first piece asks for 65536 bytes and, if that is read in full, the
        // second for 4464.
        const std::size_t want = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
        const std::size_t n = readSome(in, buf, want, path);
        if (n == 0) throw fileFailure(path, EIO);  // the file became shorter meanwhile
        writeOrThrow(fd, std::string_view(buf, n), temp);
        left -= n;
      }
      writeOrThrow(fd, add, temp);
      // The owner and mode stay the file's: a file of another user is
      // mended only where its owner can be kept.
      if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        throw fileFailure(temp, errno);
      }
      // The mode is set after the owner, since a change of owner can clear the set-user-ID and
      // set-group-ID bits. The flush comes before the renames, so that the file's name never leads
      // to contents not yet written out.
      if (::fchmod(fd, st.st_mode & 07777) != 0 || ::fsync(fd) != 0) throw fileFailure(temp, errno);
    } catch (...) {
      ::close(in);
      ::close(fd);
      ::unlink(temp.c_str());
      throw;
    }
    ::close(in);
    // Some file systems report a failed write only at close, so this result is checked before the
    // original is touched.
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      throw fileFailure(temp, error);
    }
    // The original gets its second name first (a hard link fails when the
    // backup exists, so none is ever replaced); where the file system has
    // no hard links it is renamed instead.
    bool linked = ::link(path.c_str(), backup.c_str()) == 0;
    if (!linked) {
      const int error = errno;
      // rename would replace an existing backup, so it is tried only after both the link's error
      // and a look at the name have shown none.
      if (error == EEXIST || exists(backup) || ::rename(path.c_str(), backup.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw fileFailure(backup, error == EEXIST ? EEXIST : errno);
      }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      const int error = errno;
      // With a hard link the path still names the original, so dropping the second name is enough;
      // after a rename the original has to be moved back.
      if (linked) {
        ::unlink(backup.c_str());
      } else {
        ::rename(backup.c_str(), path.c_str());
      }
      ::unlink(temp.c_str());
      throw fileFailure(path, error);
    }
    // Flushing the directory makes the new names themselves last through a power cut. The file is
    // already replaced here, so a failure is not reported.
    const Descriptor dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.open()) ::fsync(dir.get());
  }
};

}  // namespace

std::unique_ptr<WholeFiles> makePosixWholeFiles() { return std::make_unique<PosixWholeFiles>(); }

}  // namespace mirudan::platform
