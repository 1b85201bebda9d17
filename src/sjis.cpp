/*
 * Converts strings between Shift JIS and UTF-8, and single characters to or from code points.
 * String conversions share one helper that opens and closes an iconv converter on every call,
 * while CodePoints holds its own until destruction. The UTF-8 code point functions at the end use
 * bit arithmetic alone.
 */
#include "sjis.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace mirudan::sjis {

namespace {

// `in` must not view `out`, which is cleared before the input is read. If the converter cannot be
// opened, `out` keeps its old content.
bool convert(const char* to, const char* from, std::string_view in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  char buffer[256];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  bool ok = true;
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, dst);
    // E2BIG only means the 256-byte buffer is full: iconv has advanced `src` and `left`, so the
    // next pass goes on from there.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

iconv_t handle(void* cd) { return static_cast<iconv_t>(cd); }

}  // namespace

bool fromUtf8(std::string_view utf8, std::string& out) { return convert("CP932", "UTF-8", utf8, out); }

std::string fromUtf8Shown(std::string_view utf8) {
  std::string out;
  if (fromUtf8(utf8, out)) return out;
  out.clear();
  for (unsigned char c : utf8) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

bool toUtf8(std::string_view sjis, std::string& out) { return convert("UTF-8", "CP932", sjis, out); }

CodePoints::CodePoints() : cd_(iconv_open("UTF-32LE", "CP932")) {}

CodePoints::~CodePoints() {
  if (ok()) iconv_close(handle(cd_));
}

bool CodePoints::ok() const { return handle(cd_) != reinterpret_cast<iconv_t>(-1); }

std::uint32_t CodePoints::decode(const std::uint8_t* bytes, std::size_t length) {
  if (!ok() || length < 1 || length > 2) return 0;
  char in[2];
  std::memcpy(in, bytes, length);
  unsigned char out[8];
  char* src = in;
  char* dst = reinterpret_cast<char*>(out);
  std::size_t left = length;
  std::size_t room = sizeof out;
  // Returns the converter to its initial state, so a character that failed earlier cannot affect
  // this one.
  iconv(handle(cd_), nullptr, nullptr, nullptr, nullptr);
  std::size_t r = iconv(handle(cd_), &src, &left, &dst, &room);
  // One code point in UTF-32LE is exactly 4 bytes; any other output length is refused.
  if (r == static_cast<std::size_t>(-1) || left != 0 || sizeof out - room != 4) return 0;
  std::uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
  return cp < 0x10000 ? cp : 0;
}

std::uint8_t encodeUtf8(char32_t cp, std::array<char, 4>& out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  // U+3042 gives E3 81 82.
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

char32_t decodeUtf8(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0) {
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  return 0;
}

}  // namespace mirudan::sjis
