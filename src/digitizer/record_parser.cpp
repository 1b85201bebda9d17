#include "digitizer/record_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <limits>

namespace mirudan::digitizer {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Far beyond the single range either way, and far from overflowing a long.
constexpr long kSaturated = 1000000000L;

}  // namespace

void NumberScanner::putOther(char c) {
  switch (part_) {
    case Part::Sign:
      part_ = Part::Whole;
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        return;
      }
      [[fallthrough]];
    case Part::Whole:
    case Part::Fraction:
      if (isDigit(c)) {
        const bool fraction = part_ == Part::Fraction;
        anyDigit_ = true;
        if (length_ == 0 && c == '0') {
          // A leading zero: only its place counts.
          if (fraction && scale_ > -kSaturated) --scale_;
        } else if (length_ < kMaxDigits) {
          digits_[length_++] = c;
          if (fraction && scale_ > -kSaturated) --scale_;
        } else {
          if (!fraction && scale_ < kSaturated) ++scale_;
          if (c != '0') sticky_ = true;
        }
        return;
      }
      if (c == '.' && part_ == Part::Whole) {
        part_ = Part::Fraction;
        return;
      }
      // An exponent mark counts only behind digits, and only once digits
      // follow it.
      part_ = (c == 'e' || c == 'E') && anyDigit_ ? Part::ExpMark : Part::Done;
      return;
    case Part::ExpMark:
      if (c == '+' || c == '-') {
        expNegative_ = c == '-';
        part_ = Part::ExpSign;
        return;
      }
      [[fallthrough]];
    case Part::ExpSign:
    case Part::ExpDigits:
      if (!isDigit(c)) {
        part_ = Part::Done;
        return;
      }
      part_ = Part::ExpDigits;
      exponent_ = std::min(exponent_ * 10 + (c - '0'), kSaturated);
      return;
    case Part::Done:
      return;
  }
}

float NumberScanner::value() const {
  if (length_ == 0) return anyDigit_ && negative_ ? -0.0f : 0.0f;
  // The exponent holds digits only when its digits came.
  long e = scale_ + (expNegative_ ? -exponent_ : exponent_);
  float f = 0.0f;
  if (!sticky_ && e == 0 && length_ <= 7) {
    // A whole number of at most 7 digits is exact in single precision.
    std::int32_t v = 0;
    for (std::size_t i = 0; i < length_; ++i) v = v * 10 + (digits_[i] - '0');
    f = static_cast<float>(v);
  } else {
    // The kept digits, a sticky 1 for the dropped ones, and the exponent.
    char text[kMaxDigits + 1 + 24];
    std::size_t n = length_;
    std::memcpy(text, digits_, n);
    std::size_t digits = length_;
    if (sticky_) {
      text[n++] = '1';
      ++digits;
      --e;
    }
    text[n++] = 'e';
    auto [end, ec] = std::to_chars(text + n, text + sizeof text, e);
    (void)ec;
    auto r = std::from_chars(text, end, f, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond the single range the nearest single is infinity, below it
      // zero: the value is 0.DIGITS x 10^(digits + e).
      f = static_cast<long>(digits) + e > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (r.ec != std::errc()) {
      f = 0.0f;
    }
  }
  return negative_ ? -f : f;
}

float RecordParser::number(std::string_view text) {
  NumberScanner scanner;
  for (char c : text) {
    scanner.put(c);
  }
  return scanner.value();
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
  // A numeric field's value is in; `c` is what ended it: a blank (the blanks
  // before the separator follow), a comma or CR. True when the record is
  // complete.
  auto fieldEnded = [&](char c) -> bool {
    if (c == ' ') {
      state_ = State::FieldBlanks;
      return false;
    }
    if (c == '\r') skipLf_ = true;
    return nextField();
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
          // The common field, a whole number of at most nine digits (with a
          // minus) ended in the same chunk: read at once. Its single is the
          // nearest to the whole number, as the scanner's would be.
          std::size_t j = i + (c == '-' ? 1 : 0);
          const std::size_t start = j;
          std::uint32_t whole = 0;
          while (j < n && j - start < 10 && isDigit(p[j])) whole = whole * 10 + static_cast<std::uint32_t>(p[j++] - '0');
          if (j < n && j > start && j - start <= 9 && (p[j] == ',' || p[j] == '\r' || p[j] == ' ')) {
            const float f = static_cast<float>(whole);
            values_[field_] = c == '-' ? -f : f;
            c = p[j];
            i = j + 1;
            if (fieldEnded(c)) return i;
            break;
          }
          scanner_.reset();
          state_ = State::FieldText;
        }
        break;

      case State::FieldText:
        while (i < n) {
          c = p[i];
          if (c == ',' || c == '\r' || c == ' ') break;
          scanner_.put(c);
          ++i;
        }
        if (i == n) break;
        ++i;
        values_[field_] = scanner_.value();
        if (fieldEnded(c)) return i;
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
