// Signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run through the end-of-run
// steps; a second one while the run is ending stops it at once; a crash gives
// the terminal back before the process dies.
#pragma once

namespace mirudan::platform {

class KeyTrap;

// The stop signals mark `trap`, which outlives the handlers' use of it.
void installSignalHandlers(KeyTrap& trap);
// From now on a stop signal ends the program at once (exit 128 + N), with
// the open files closed as they are.
void signalsEndAtOnce();

}  // namespace mirudan::platform
