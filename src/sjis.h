// Every Shift JIS (code page 932) and UTF-8 rule of the system in one place:
// the byte classes the screen, the keyboard and the font share, and the
// conversions between the Shift JIS the program holds and the UTF-8 of the
// file system, the terminal and the window's text input.
//
// The conversions go through iconv's "CP932" converter: it is the code page
// the program's texts and its users' input are in (0x5C is a backslash,
// half-width katakana are single bytes), and glibc ships it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirudan::sjis {

// Whether a byte starts a double-byte character (0x81-0x9F, 0xE0-0xFC).
constexpr bool isLead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Whether a byte may follow a lead byte (0x40-0x7E, 0x80-0xFC).
constexpr bool isTrail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Whether a byte is a half-width katakana (0xA1-0xDF, U+FF61-U+FF9F in order).
constexpr bool isHalfWidthKatakana(std::uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
constexpr char32_t halfWidthKatakanaCodePoint(std::uint8_t b) { return 0xFF61 + (b - 0xA1); }

// Whether a single byte is a printable half-width character: ASCII 0x20-0x7E
// or a half-width katakana.
constexpr bool isPrintableSingle(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || isHalfWidthKatakana(b); }

// The lead bytes numbered 0..kLeadSlots-1 in byte order (0x81 is 0, 0xE0 is
// 31), for tables indexed by double-byte character; -1 for any other byte.
constexpr int kLeadSlots = 31 + 29;
constexpr int leadSlot(std::uint8_t b) {
  if (b >= 0x81 && b <= 0x9F) return b - 0x81;
  if (b >= 0xE0 && b <= 0xFC) return 31 + (b - 0xE0);
  return -1;
}

// Whether the bytes are one character the line editor can show: a printable
// half-width byte, or a lead byte and its second byte.
constexpr bool isShowableCharacter(std::string_view s) {
  if (s.size() == 1) return isPrintableSingle(static_cast<std::uint8_t>(s[0]));
  if (s.size() == 2) return isLead(static_cast<std::uint8_t>(s[0]));
  return false;
}

// UTF-8 to Shift JIS. False when a character has no Shift JIS form or the
// input is not valid UTF-8 (`out` then holds what converted before it).
bool fromUtf8(std::string_view utf8, std::string& out);

// UTF-8 to Shift JIS for showing a name: when it does not convert whole, its
// ASCII bytes as they are and every other byte as '?'.
std::string fromUtf8Shown(std::string_view utf8);

// Shift JIS to UTF-8. False when the bytes are not valid Shift JIS.
bool toUtf8(std::string_view sjis, std::string& out);

// Shift JIS characters to Unicode code points through one converter, opened
// once for many characters (the font's whole table).
class CodePoints {
 public:
  CodePoints();
  ~CodePoints();
  CodePoints(const CodePoints&) = delete;
  CodePoints& operator=(const CodePoints&) = delete;

  // Whether the converter could be opened; decode() gives 0 when not.
  bool ok() const;
  // The code point of one character of 1 or 2 bytes, or 0 when the bytes are
  // not one Shift JIS character of plane 0.
  std::uint32_t decode(const std::uint8_t* bytes, std::size_t length);

 private:
  void* cd_;
};

// The length of the UTF-8 sequence that starts with `lead`: 2 to 4, or 1 for
// ASCII and for a byte that cannot start a sequence.
constexpr std::size_t utf8Length(std::uint8_t lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Writes the UTF-8 form of a code point below U+10000; gives its length.
std::uint8_t encodeUtf8(char32_t cp, std::array<char, 4>& out);

// The code point of a string holding exactly one UTF-8 character of at most
// three bytes; 0 when it holds anything else.
char32_t decodeUtf8(std::string_view s);

}  // namespace mirudan::sjis
