// F12: the screen as the window shows it, 640 x 400, saved as PNG to
// mirudan-NNN.png (NNN from 001, never overwriting an existing file).
#pragma once

#include <cstdint>
#include <string>

#include "platform/screen/screen_model.h"
#include "devices/screen/screen_renderer.h"
#include "platform/system/result.h"

namespace mirudan::platform {

// Renders the model and writes it to the first free mirudan-NNN.png in
// `directory` (created with O_CREAT | O_EXCL, mode 0666 less the umask). A
// file that could not be completed is removed. Returns the file's path, or
// the failure, whose detail is that path and the operating system's or
// libpng's reason. Never throws: a snapshot is a display feature and never
// stops the run; the caller decides whether and where to tell the failure.
Result<std::string> saveSnapshot(const ScreenModel& model, const ScreenRenderer& renderer,
                                 const std::string& directory = ".");

// The same with the distribution's font.
Result<std::string> saveSnapshot(const ScreenModel& model, const std::string& directory = ".");

// Writes 8-bit RGB rows as a PNG image to an open descriptor (not closed
// here). The failure's detail is the reason alone.
Result<void> writePng(int fd, const std::uint8_t* rgb, int width, int height);

}  // namespace mirudan::platform
