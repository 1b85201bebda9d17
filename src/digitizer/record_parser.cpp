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
    // Fast path: a whole number of at most 7 digits is exact in single
    // precision, so it needs no decimal conversion. Guarded by
    // RecordParserNumber.LeadingDecimalNumberCorrectlyRounded.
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

// The states and their helpers are inline, used by feed alone: they fold into
// its loop as the one function did (bench/record_parser_bench.cpp).
inline bool RecordParser::nextField(DigitizerRecord& record) {
  state_ = State::FieldLead;
  if (++field_ < 3) return false;
  record.tag.assign(tag_, tagLen_);
  record.x = values_[0];
  record.y = values_[1];
  record.button = values_[2];
  field_ = 0;
  tagLen_ = 0;
  state_ = State::TagLead;
  return true;
}

inline bool RecordParser::fieldEnded(char c, DigitizerRecord& record) {
  if (c == ' ') {
    state_ = State::FieldBlanks;
    return false;
  }
  if (c == '\r') skipLf_ = true;
  return nextField(record);
}

inline std::size_t RecordParser::tagLead(const char* p, std::size_t i) {
  const char c = p[i];
  if (c == ' ' || c == '\n') return i + 1;
  if (c == '"') {
    state_ = State::TagQuoted;
    return i + 1;
  }
  if (c == ',') {
    state_ = State::FieldLead;
    return i + 1;
  }
  if (c == '\r') {
    skipLf_ = true;
    state_ = State::FieldLead;
    return i + 1;
  }
  state_ = State::TagPlain;
  return i;
}

inline std::size_t RecordParser::tagPlain(const char* p, std::size_t i, std::size_t n) {
  // The whole tag in one loop where the chunk holds it.
  char c = 0;
  while (i < n) {
    c = p[i];
    if (c == ',' || c == '\r' || c == '\n') break;
    if (tagLen_ < kFieldLimit) tag_[tagLen_++] = c;
    ++i;
  }
  if (i == n) return i;
  ++i;
  if (c == '\n') return i;
  while (tagLen_ > 0 && tag_[tagLen_ - 1] == ' ') --tagLen_;
  if (c == '\r') skipLf_ = true;
  state_ = State::FieldLead;
  return i;
}

inline std::size_t RecordParser::tagQuoted(const char* p, std::size_t i) {
  const char c = p[i];
  if (c == '"') {
    state_ = State::TagAfter;
  } else if (c == '\r') {
    skipLf_ = true;
    state_ = State::FieldLead;
  } else if (c != '\n' && tagLen_ < kFieldLimit) {
    tag_[tagLen_++] = c;
  }
  return i + 1;
}

inline std::size_t RecordParser::tagAfter(const char* p, std::size_t i) {
  const char c = p[i];
  if (c == ',') {
    state_ = State::FieldLead;
  } else if (c == '\r') {
    skipLf_ = true;
    state_ = State::FieldLead;
  }
  return i + 1;
}

inline std::size_t RecordParser::fieldLead(const char* p, std::size_t i, std::size_t n, DigitizerRecord& record,
                                    bool& complete) {
  const char c = p[i];
  if (c == ' ') return i + 1;
  if (c == ',' || c == '\r') {
    values_[field_] = 0.0f;
    if (c == '\r') skipLf_ = true;
    complete = nextField(record);
    return i + 1;
  }
  // Fast path: the common field, a whole number of at most nine digits (with
  // a minus) ended in the same chunk, is read at once. Its single is the
  // nearest to the whole number, as the scanner's would be. Guarded by
  // RecordLines.ReadsTheRecordsInAnyChunking (whole input against one-byte
  // chunks, which always take the scanner) and the record parser fuzz target.
  std::size_t j = i + (c == '-' ? 1 : 0);
  const std::size_t start = j;
  std::uint32_t whole = 0;
  while (j < n && j - start < 10 && isDigit(p[j])) whole = whole * 10 + static_cast<std::uint32_t>(p[j++] - '0');
  if (j < n && j > start && j - start <= 9 && (p[j] == ',' || p[j] == '\r' || p[j] == ' ')) {
    const float f = static_cast<float>(whole);
    values_[field_] = c == '-' ? -f : f;
    complete = fieldEnded(p[j], record);
    return j + 1;
  }
  scanner_.reset();
  state_ = State::FieldText;
  return i;
}

inline std::size_t RecordParser::fieldText(const char* p, std::size_t i, std::size_t n, DigitizerRecord& record,
                                    bool& complete) {
  char c = 0;
  while (i < n) {
    c = p[i];
    if (c == ',' || c == '\r' || c == ' ') break;
    scanner_.put(c);
    ++i;
  }
  if (i == n) return i;
  values_[field_] = scanner_.value();
  complete = fieldEnded(c, record);
  return i + 1;
}

inline std::size_t RecordParser::fieldBlanks(const char* p, std::size_t i, DigitizerRecord& record, bool& complete) {
  const char c = p[i];
  if (c == ' ') return i + 1;
  if (c == ',' || c == '\r') {
    ++i;
    if (c == '\r') skipLf_ = true;
  }
  complete = nextField(record);
  return i;
}

std::size_t RecordParser::feed(std::string_view bytes, DigitizerRecord& record, bool& complete) {
  // A local flag rather than `complete`, which might alias the parser's own
  // flags: it stays in a register through the loop.
  bool done = false;
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (skipLf_) {
      skipLf_ = false;
      if (p[i] == '\n') {
        ++i;
        continue;
      }
    }
    switch (state_) {
      case State::TagLead: i = tagLead(p, i); break;
      case State::TagPlain: i = tagPlain(p, i, n); break;
      case State::TagQuoted: i = tagQuoted(p, i); break;
      case State::TagAfter: i = tagAfter(p, i); break;
      case State::FieldLead: i = fieldLead(p, i, n, record, done); break;
      case State::FieldText: i = fieldText(p, i, n, record, done); break;
      case State::FieldBlanks: i = fieldBlanks(p, i, record, done); break;
    }
    if (done) break;
  }
  complete = done;
  return i;
}

}  // namespace mirudan::digitizer
