// The byte rules for every item written to the output files: a text as it
// is, a whole number or a single with a sign position in front and one blank
// behind. Locale-independent; writes into the caller's buffer, allocates
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirudan::output {

class ValueFormatter {
 public:
  // The most bytes one number item can take (" -1.234568E-38 " is 15).
  static constexpr std::size_t kMaxNumber = 16;

  // Each writes the item at `out` and returns the end of what it wrote.
  static char* text(char* out, std::string_view bytes);
  static char* whole(char* out, std::int16_t value);
  static char* single(char* out, float value);
};

}  // namespace mirudan::output
