// The escaping rule of every diagnostic: what reaches standard error shows
// as text and cannot act on the terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/system/failure.h"

namespace mirudan::platform {
namespace {

// Well-formed UTF-8 passes unless it encodes a control; a malformed sequence is escaped byte by
// byte. A printable ASCII byte among stray ones stays, so 90 7D 96 CA shows its 7D as "}".
// Literals such as "\x9b" "2J" are split because a hex escape would otherwise take in the 2 as
// well.
TEST(EscapeUnprintable, ControlsAndForeignBytesAsHex) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"ascii", "zu.DXF 1/100", "zu.DXF 1/100"},
      {"newline, escape, DEL", "a\nb\x1b[2Jc\x7f", "a\\x0Ab\\x1B[2Jc\\x7F"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"Japanese in UTF-8 kept", "図面.DXF", "図面.DXF"},
      {"four-byte character kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"C1 control", "a\xc2\x9b" "2J", "a\\xC2\\x9B2J"},
      {"no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"Shift JIS bytes", "\x90\x7d\x96\xca", "\\x90}\\x96\\xCA"},
      {"cut character at the end", "a\xe5\x9b", "a\\xE5\\x9B"},
      {"overlong form", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  // The text is a std::string built with its length where it holds a NUL, which would end a plain
  // C string early.
  for (const Case& c : cases) EXPECT_EQ(escapeUnprintable(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace mirudan::platform
