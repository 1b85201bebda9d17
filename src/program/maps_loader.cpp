/*
 * Finds the maps module relative to the running program, loads it and hands out its table of
 * functions. Both public functions draw on one stored outcome, so the search runs once and a
 * failure is kept for the run just as a success is.
 */
#include "program/maps_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/system/failure.h"

namespace mirudan::program {

namespace {

// The folder of the running program, from the kernel's own link.
std::string programFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned count.
  // "/usr/bin/mirudan" gives "/usr/bin".
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Either `table` is set and `why` is empty, or `table` is null and `why` holds the reason.
struct Loaded {
  const maps::MapsLibrary* table = nullptr;
  std::string why;
};

Loaded load() {
  const std::string folder = programFolder();
  if (folder.empty()) return {nullptr, "the program's own folder is not known (/proc/self/exe)"};
  const std::string candidates[] = {folder + "/" MIRUDAN_MAPS_MODULE,
                                    folder + "/" MIRUDAN_MAPS_INSTALLED "/" MIRUDAN_MAPS_MODULE};
  std::string why;
  for (const std::string& path : candidates) {
    // Only a path that cannot be found leads on to the next candidate. A module that is there but
    // does not load ends the search, so that its own error is the one reported.
    if (access(path.c_str(), F_OK) != 0) continue;
    // RTLD_NOW resolves the module's functions here, so that a missing one fails the load instead
    // of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* error = dlerror();
      return {nullptr, error != nullptr ? error : path + ": cannot be loaded"};
    }
    using Entry = const maps::MapsLibrary* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, maps::kMapsEntryPoint));
    const maps::MapsLibrary* table = entry != nullptr ? entry() : nullptr;
    // The size is compared before the table is handed out, since a table of another size has
    // another layout than this program was built with.
    if (table == nullptr || table->size != sizeof(maps::MapsLibrary)) {
      return {nullptr, path + ": not the module of this build of mirudan"};
    }
    return {table, {}};
  }
  return {nullptr, std::string(MIRUDAN_MAPS_MODULE) + " is neither beside the program nor in " + folder + "/" +
                       MIRUDAN_MAPS_INSTALLED + " (install mirudan whole)"};
}

const Loaded& loaded() {
  // Loaded once; the module stays for the run (its objects live until the
  // end).
  static const Loaded once = load();
  return once;
}

}  // namespace

// `why` is written only on failure; otherwise it keeps what the caller had in it.
const maps::MapsLibrary* loadMaps(std::string& why) {
  const Loaded& l = loaded();
  if (l.table == nullptr) why = "the scans and maps module cannot be loaded: " + l.why;
  return l.table;
}

// Loads the module itself if no call has done so yet. The reference stays good because the module
// is never closed.
const maps::MapsLibrary& maps() {
  std::string why;
  const maps::MapsLibrary* table = loadMaps(why);
  if (table == nullptr) throw platform::PlatformFailure(platform::FailureKind::DeviceUnavailable, why);
  return *table;
}

}  // namespace mirudan::program
