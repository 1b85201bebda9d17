// SDL keeps one queue for the events of every window of the program: the
// station's window and the sheet window. Whichever window empties the queue
// hands each event to the window it is for.
#pragma once

#include <cstdint>

union SDL_Event;

namespace mirudan::platform {

class WindowEventSink {
 public:
  virtual ~WindowEventSink() = default;
  virtual void takeEvent(const SDL_Event& e) = 0;
};

// The sink of the window with SDL's id `windowId` (null: none any more).
void setWindowSink(std::uint32_t windowId, WindowEventSink* sink);

// The window an event is for; 0 for an event of no window (the end of the
// program's last window, say).
std::uint32_t eventWindow(const SDL_Event& e);

// Hands `e` to the sink of its window when that is a window other than
// `own` with a sink; true when it did.
bool routeElsewhere(const SDL_Event& e, std::uint32_t own);

}  // namespace mirudan::platform
