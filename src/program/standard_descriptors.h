// Standard input, output and error as the program relies on them.
#pragma once

namespace mirudan::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no descriptor the program opens later (the stop requests' pipe, an output
// file, the port) takes the place of one of them: a closed standard input
// then reads as an empty one, and messages to a closed standard error go
// nowhere instead of into a file.
void openClosedStandardDescriptors();

}  // namespace mirudan::platform
