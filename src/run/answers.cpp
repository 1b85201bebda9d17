#include "run/answers.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <cmath>

#include "sjis.h"

namespace mirudan::run {

namespace {

bool onlyBlanks(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> parseTextAnswer(std::string_view answer) {
  std::size_t at = answer.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::string();
  std::string_view rest = answer.substr(at);
  if (rest.front() == '"') {
    std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::string(rest.substr(1));
    if (!onlyBlanks(rest.substr(close + 1))) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
  }
  // Commas, quotes and blanks are all below 0x40, so they never appear as the
  // second byte of a double-byte character: a byte search is safe.
  std::size_t comma = rest.find(',');
  if (comma != std::string_view::npos) return std::nullopt;
  std::size_t end = rest.find_last_not_of(' ');
  return std::string(rest.substr(0, end + 1));
}

// What an input method types with Japanese on: full-width digits, signs,
// point, exponent letter and blank, as their ASCII forms. Everything else
// stays as it is (and is refused by the number's check).
std::string halfWidthNumber(std::string_view answer) {
  std::string out;
  out.reserve(answer.size());
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const auto lead = static_cast<std::uint8_t>(answer[i]);
    if (!sjis::isLead(lead) || i + 1 >= answer.size()) {
      out += answer[i];
      continue;
    }
    const auto trail = static_cast<std::uint8_t>(answer[i + 1]);
    char ascii = 0;
    if (lead == 0x82 && trail >= 0x4F && trail <= 0x58) ascii = static_cast<char>('0' + (trail - 0x4F));
    if (lead == 0x81 && trail == 0x7B) ascii = '+';   // ＋
    if (lead == 0x81 && trail == 0x7C) ascii = '-';   // －
    if (lead == 0x81 && trail == 0x44) ascii = '.';   // ．
    if (lead == 0x81 && trail == 0x40) ascii = ' ';   // the full-width blank
    if (lead == 0x82 && trail == 0x64) ascii = 'E';   // Ｅ
    if (lead == 0x82 && trail == 0x85) ascii = 'e';   // ｅ
    if (ascii != 0) {
      out += ascii;
    } else {
      out.append(answer.substr(i, 2));
    }
    ++i;
  }
  return out;
}

std::optional<float> parseNumberAnswer(std::string_view typed) {
  const std::string halfWidth = halfWidthNumber(typed);
  const std::string_view answer = halfWidth;
  std::size_t begin = answer.find_first_not_of(' ');
  if (begin == std::string_view::npos) return 0.0f;
  std::size_t end = answer.find_last_not_of(' ') + 1;
  std::string_view s = answer.substr(begin, end - begin);

  // Check the decimal form by hand; from_chars would also take "inf", "nan"
  // and (in hex mode) other forms, and does not take a leading '+'.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  float value = 0;
  auto [ptr, ec] = std::from_chars(s.data() + mantissa, s.data() + s.size(), value,
                                   std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the single range is refused; a value too small for a single
    // (it would round to zero or lose its precision) is refused as well.
    return std::nullopt;
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::string commandLineWord(std::string_view tail) {
  std::size_t at = tail.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::string();
  std::string word(tail.substr(at));
  for (std::size_t i = 0; i < word.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (sjis::isLead(c)) {
      ++i;  // the second byte of a double-byte character stays as it is
    } else if (c >= 'a' && c <= 'z') {
      word[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return word;
}

std::string trimBlanks(std::string_view text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string();
  std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace mirudan::run
