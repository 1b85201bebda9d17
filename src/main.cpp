// mirudan: reads the command line and hands it to its command.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/failure.h"
#include "program/command_line.h"
#include "program/commands.h"
#include "program/runs.h"
#include "program/settings.h"
#include "program/standard_descriptors.h"

using namespace mirudan;

int main(int argc, char** argv) {
  // Comes before any other work because on POSIX a newly opened file takes the lowest free
  // descriptor: with 2 closed, it could receive what is meant for stderr.
  platform::openClosedStandardDescriptors();
  program::CommandLineError error;
  const std::optional<program::CommandLine> line =
      program::readCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!line) {
    // A command line that can't be read ends with status 2, and the usage lines follow the message
    // only when the error asks for them.
    std::fprintf(stderr, "%s\n", platform::escapeUnprintable(error.line).c_str());
    if (error.usage) std::fputs(platform::usageLines().c_str(), stderr);
    return 2;
  }
  switch (line->command) {
    case program::Command::Help:
      return program::showHelp();
    case program::Command::Version:
      return program::showVersion();
    case program::Command::Mend:
      return program::mend(line->files);
    case program::Command::Export:
      return program::exportFeatures(line->files);
    // Calibrate and Continue use just the first file, so the list must hold at least one here.
    case program::Command::Calibrate:
      return program::calibrate(line->files.front());
    case program::Command::Continue:
      return program::continueDrawing(line->files.front());
    case program::Command::Digitize:
      // Digitize leaves the switch for the return below and is given tail instead of files.
      break;
  }
  return program::digitize(line->tail);
}
