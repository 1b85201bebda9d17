// The commands that need no station: the usage, the version, and mending a
// file a killed run left. Each returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace mirudan::program {

int showHelp();
int showVersion();
// A drawing left without its end (a power cut, a killed run): mended in
// place, the original kept beside it; both files of a drawing are brought
// into step.
int mend(const std::vector<std::string>& files);

}  // namespace mirudan::program
