/*
 * Carries out the commands that end by themselves and returns the exit status of each. The usage,
 * the version and the mending report go to standard output; messages and the export's progress go
 * to standard error.
 */
#include "program/commands.h"

#include <cstdio>
#include <memory>

#include "geo/export_format.h"
#include "output/mend.h"
#include "platform/system/whole_files.h"
#include "program/maps_loader.h"
#include "program/settings.h"

namespace mirudan::program {

int showHelp() {
  std::fputs(platform::usageText().c_str(), stdout);
  return 0;
}

int showVersion() {
  std::printf("mirudan %s\n", MIRUDAN_VERSION);
  return 0;
}

int mend(const std::vector<std::string>& paths) {
  std::unique_ptr<platform::WholeFiles> files = platform::makePosixWholeFiles();
  output::MendOutcome mended = output::mendFiles(paths, *files);
  std::fputs(mended.report.c_str(), stdout);
  std::fputs(mended.message.c_str(), stderr);
  return mended.status;
}

int exportFeatures(const std::vector<std::string>& args) {
  std::vector<geo::ExportFormat> formats;
  std::string list;
  for (std::size_t i = 1; i < args.size(); ++i) list += (i > 1 ? "," : "") + args[i];
  if (!geo::parseExportList(list, formats) || formats.empty()) {
    std::fprintf(stderr, "mirudan: --export %s: the formats are geojson, shp and dxf\n",
                 platform::escapeUnprintable(list).c_str());
    return 2;
  }
  std::string why;
  const maps::MapsLibrary* library = loadMaps(why);
  if (library == nullptr) {
    std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(why).c_str());
    return 2;
  }
  int status = 0;
  for (geo::ExportFormat format : formats) {
    // Each format has its own try, so one that fails does not keep the later ones from being made.
    // A later success leaves the status as it is; a later failure replaces it.
    try {
      for (const std::string& written : library->exportGeoPackage(args[0], format)) {
        std::fprintf(stderr, "mirudan: %s: exported from %s\n", platform::escapeUnprintable(written).c_str(),
                     platform::escapeUnprintable(args[0]).c_str());
      }
    } catch (const platform::PlatformFailure& f) {
      std::fprintf(stderr, "mirudan: %s\n", platform::escapeUnprintable(f.detail()).c_str());
      status = f.kind() == platform::FailureKind::BadValue ? 2 : 1;
    }
  }
  return status;
}

}  // namespace mirudan::program
