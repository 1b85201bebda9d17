// The descriptor of a window's connection to its display server, kept apart
// because the X11 headers define macros (None, Bool, Status, ...) that clash
// with ordinary names.
#pragma once

struct SDL_Window;

namespace mirudan::platform {

// The X connection's file descriptor of the window, or -1 when the window is
// not on X11 (the display then falls back to a timed tick).
int windowConnectionFd(SDL_Window* window);

}  // namespace mirudan::platform
