#include "program/named_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirudan::platform {

namespace {

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Which file a path is: a file that is there by its device and inode (so
// that a hard or symbolic link is the file it leads to); one that is not
// there yet by its folder's device and inode and its own name there.
struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator==(const Identity&) const = default;
};

Identity identify(std::string path) {
  // A link that leads to no file yet: the file a write through it creates.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return {true, st.st_dev, st.st_ino, {}};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    const std::string to(target, static_cast<std::size_t>(n));
    path = to.front() == '/' ? to : directoryOf(path) + "/" + to;
  }
  struct stat dir {};
  if (::stat(directoryOf(path).c_str(), &dir) == 0) return {false, dir.st_dev, dir.st_ino, lastPart(path)};
  return {false, 0, 0, path};
}

}  // namespace

std::vector<RunFile> settingFiles(const Settings& settings, bool usesCalibration) {
  std::vector<RunFile> files;
  const std::string tablet = std::visit(
      TabletCases{[](const SerialTablet& t) { return t.path; }, [](const ReplayTablet& t) { return t.path; },
                  [](const EvdevTablet& t) { return t.path; }, [](const auto&) { return std::string(); }},
      settings.tablet);
  if (!tablet.empty()) {
    files.push_back({tablet, "MIRUDAN_COM1=" + tabletText(settings.tablet), "the tablet's own file (MIRUDAN_COM1)"});
  }
  if (usesCalibration && !settings.calibration.empty()) {
    files.push_back({settings.calibration, "MIRUDAN_CALIBRATION=" + settings.calibration,
                     "the calibration file (MIRUDAN_CALIBRATION)"});
  }
  if (!settings.record.empty()) {
    files.push_back({settings.record, "MIRUDAN_RECORD=" + settings.record, "the recording (MIRUDAN_RECORD)", true});
  }
  return files;
}

std::optional<std::string> sameFileRefusal(const std::vector<RunFile>& files) {
  // A file a setting names for writing is a regular file: a FIFO or a
  // device would keep the run waiting or take bytes meant for a file.
  for (const RunFile& f : files) {
    struct stat st {};
    if (f.written && !f.setting.empty() && ::stat(f.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return f.setting + ": not a regular file; name another file";
    }
  }
  std::vector<Identity> ids;
  ids.reserve(files.size());
  for (const RunFile& f : files) ids.push_back(identify(f.path));
  for (std::size_t w = 0; w < files.size(); ++w) {
    if (!files[w].written) continue;
    for (std::size_t o = 0; o < files.size(); ++o) {
      if (o == w || ids[o] != ids[w]) continue;
      // The line names the setting at fault: the written file's, else the
      // other's.
      const bool writtenNamed = !files[w].setting.empty();
      const RunFile& named = writtenNamed ? files[w] : files[o];
      const RunFile& other = writtenNamed ? files[o] : files[w];
      return (named.setting.empty() ? named.what : named.setting) + ": the same file as " + other.what +
             "; name another file";
    }
  }
  return std::nullopt;
}

}  // namespace mirudan::platform
