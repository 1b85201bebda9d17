#include "program/commands.h"

#include <cstdio>
#include <memory>

#include "output/mend.h"
#include "platform/system/whole_files.h"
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

}  // namespace mirudan::program
