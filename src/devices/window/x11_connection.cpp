/*
 * Takes the descriptor from the Xlib display that SDL reports; it remains Xlib's to close.
 */
#include "devices/window/x11_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace mirudan::platform {

int windowConnectionFd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo fails unless the version is filled in first.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
    return ConnectionNumber(info.info.x11.display);
  }
#else
  (void)window;
#endif
  return -1;
}

}  // namespace mirudan::platform
