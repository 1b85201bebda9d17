#include "digitizer/record_parser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mirudan::digitizer {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of `t` (optional sign, digits,
// optional point and digits, optional exponent), 0 when there is none;
// `start` is where it begins behind the sign.
std::size_t numberLength(std::string_view t, bool& negative, std::size_t& start, bool& negativeExponent) {
  std::size_t i = 0;
  negative = false;
  negativeExponent = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  start = i;
  std::size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    bool neg = false;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) neg = t[j++] == '-';
    if (j < t.size() && isDigit(t[j])) {
      while (j < t.size() && isDigit(t[j])) ++j;
      i = j;
      negativeExponent = neg;
    }
  }
  return i;
}

}  // namespace

float RecordParser::number(std::string_view text) {
  {
    // The common field: a whole number of at most 7 digits, below 2^24 and
    // so exact in single precision.
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t first = i;
    std::int32_t v = 0;
    while (i < n && i - first < 8 && isDigit(text[i])) v = v * 10 + (text[i++] - '0');
    const std::size_t digits = i - first;
    if (digits > 0 && digits <= 7 &&
        (i == n || (text[i] != '.' && text[i] != 'e' && text[i] != 'E' && !isDigit(text[i])))) {
      float f = static_cast<float>(v);
      return negative ? -f : f;
    }
  }
  bool negative = false;
  bool negativeExponent = false;
  std::size_t start = 0;
  std::size_t end = numberLength(text, negative, start, negativeExponent);
  if (end == 0) return 0.0f;
  const char* first = text.data() + start;
  const char* last = text.data() + end;
  float f = 0.0f;
  auto r = std::from_chars(first, last, f, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the single range the nearest single is infinity, below it zero.
    // Which of the two: the double range tells, and where even that is left,
    // the exponent's sign (a field holds at most 255 digits).
    double d = 0.0;
    auto rd = std::from_chars(first, last, d, std::chars_format::general);
    bool overflow = rd.ec == std::errc() ? std::fabs(d) > 1.0 : !negativeExponent;
    f = overflow ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (r.ec != std::errc()) {
    f = 0.0f;
  }
  return negative ? -f : f;
}

std::size_t RecordParser::feed(std::string_view bytes, DigitizerRecord& record, bool& complete) {
  complete = false;
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;

  // Ends the current numeric field's separator and moves to the next field;
  // true when that was the button code and the record is complete.
  auto nextField = [&]() -> bool {
    state_ = State::FieldLead;
    if (++field_ < 3) return false;
    record.tag.assign(tag_, tagLen_);
    record.x = values_[0];
    record.y = values_[1];
    record.button = values_[2];
    field_ = 0;
    tagLen_ = 0;
    state_ = State::TagLead;
    complete = true;
    return true;
  };
  auto trimTag = [&]() {
    while (tagLen_ > 0 && tag_[tagLen_ - 1] == ' ') --tagLen_;
  };

  while (i < n) {
    char c = p[i];
    if (skipLf_) {
      skipLf_ = false;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    switch (state_) {
      case State::TagLead:
        if (c == ' ' || c == '\n') {
          ++i;
        } else if (c == '"') {
          state_ = State::TagQuoted;
          ++i;
        } else if (c == ',') {
          state_ = State::FieldLead;
          ++i;
        } else if (c == '\r') {
          skipLf_ = true;
          state_ = State::FieldLead;
          ++i;
        } else {
          state_ = State::TagPlain;
        }
        break;

      case State::TagPlain:
        // The common case runs here without a trip through the switch.
        while (i < n) {
          c = p[i];
          if (c == ',' || c == '\r' || c == '\n') break;
          if (tagLen_ < kFieldLimit) tag_[tagLen_++] = c;
          ++i;
        }
        if (i == n) break;
        ++i;
        if (c == '\n') break;
        trimTag();
        if (c == '\r') skipLf_ = true;
        state_ = State::FieldLead;
        break;

      case State::TagQuoted:
        ++i;
        if (c == '"') {
          state_ = State::TagAfter;
        } else if (c == '\r') {
          skipLf_ = true;
          state_ = State::FieldLead;
        } else if (c != '\n' && tagLen_ < kFieldLimit) {
          tag_[tagLen_++] = c;
        }
        break;

      case State::TagAfter:
        ++i;
        if (c == ',') {
          state_ = State::FieldLead;
        } else if (c == '\r') {
          skipLf_ = true;
          state_ = State::FieldLead;
        }
        break;

      case State::FieldLead:
        if (c == ' ') {
          ++i;
        } else if (c == ',' || c == '\r') {
          ++i;
          values_[field_] = 0.0f;
          if (c == '\r') skipLf_ = true;
          if (nextField()) return i;
        } else {
          textLen_ = 0;
          state_ = State::FieldText;
        }
        break;

      case State::FieldText:
        while (i < n) {
          c = p[i];
          if (c == ',' || c == '\r' || c == ' ') break;
          if (textLen_ < kFieldLimit) text_[textLen_++] = c;
          ++i;
        }
        if (i == n) break;
        ++i;
        values_[field_] = number(std::string_view(text_, textLen_));
        textLen_ = 0;
        if (c == ' ') {
          state_ = State::FieldBlanks;
          break;
        }
        if (c == '\r') skipLf_ = true;
        if (nextField()) return i;
        break;

      case State::FieldBlanks:
        if (c == ' ') {
          ++i;
          break;
        }
        if (c == ',' || c == '\r') {
          ++i;
          if (c == '\r') skipLf_ = true;
        }
        if (nextField()) return i;
        break;
    }
  }
  return i;
}

}  // namespace mirudan::digitizer
