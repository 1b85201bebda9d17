// PCF bitmap fonts (the X server's compiled form, gzip-compressed as the
// distribution ships them): the glyphs of a character-cell font by their
// encoding, for the window's font.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "devices/screen/font.h"
#include "platform/system/result.h"

namespace mirudan::platform {

// Reads every glyph of the PCF file at `path` (plain or gzip) as a cell of
// `cellWidth` x Font::kHeight pixels, the glyph placed on the font's
// baseline, by its encoding (byte1 * 256 + byte2; a one-byte encoding is the
// byte). Fails (its detail the whole reason) when the file cannot be read or
// is not a PCF font.
using PcfGlyphs = std::map<std::uint16_t, Font::Glyph>;
Result<PcfGlyphs> readPcf(const std::string& path, int cellWidth);

}  // namespace mirudan::platform
