/*
 * A table from SDL window id to sink lets whichever window polls the queue pass an event on by a
 * direct takeEvent call.
 */
#include "devices/window/window_events.h"

#include <SDL.h>

#include <map>

namespace mirudan::platform {

namespace {

std::map<std::uint32_t, WindowEventSink*>& sinks() {
  static std::map<std::uint32_t, WindowEventSink*> all;
  return all;
}

}  // namespace

// The table holds plain pointers it does not own, so a sink must be removed with null before it is
// destroyed.
void setWindowSink(std::uint32_t windowId, WindowEventSink* sink) {
  if (sink) {
    sinks()[windowId] = sink;
  } else {
    sinks().erase(windowId);
  }
}

std::uint32_t eventWindow(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return e.key.windowID;
    case SDL_TEXTINPUT:
      return e.text.windowID;
    case SDL_TEXTEDITING:
      return e.edit.windowID;
    case SDL_MOUSEMOTION:
      return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return e.button.windowID;
    case SDL_MOUSEWHEEL:
      return e.wheel.windowID;
    default:
      return 0;
  }
}

bool routeElsewhere(const SDL_Event& e, std::uint32_t own) {
  const std::uint32_t id = eventWindow(e);
  // Id 0, as for SDL_QUIT, is never looked up: false leaves the event to the caller.
  if (id == 0 || id == own) return false;
  auto it = sinks().find(id);
  if (it == sinks().end()) return false;
  it->second->takeEvent(e);
  return true;
}

}  // namespace mirudan::platform
