// Takes record lines apart, byte by byte, in chunks of any size: a record
// split across reads and many records in one read give the same records.
//
// A record line is: tag field, X, Y, button code, separated by commas and
// ended by CR; an LF right after a CR is passed over.
//  - Tag: leading blanks skipped. A tag that begins with a double quote runs
//    to the next double quote (commas and blanks included); whatever follows
//    the closing quote up to the comma or CR is passed over. An unquoted tag
//    runs to the first comma or CR, trailing blanks dropped. LFs inside the
//    tag are passed over. A CR also ends a quoted tag whose closing quote is
//    missing, so a stray quote cannot swallow the records behind it.
//  - X, Y, button code: leading blanks skipped; each runs to the next comma,
//    blank or CR. A run of blanks ending a field takes one comma or one CR
//    directly behind it as part of the same separator ("1 , 2" and "1 2" are
//    both two fields; "3 \r" ends the line like "3\r").
//  - The record ends with the button code. When the button code ends at a
//    comma, the rest of the line begins the next record (a line must hold
//    exactly four fields), and the CR of that line then ends the field it
//    falls in, as any CR does. When it ends at blanks, the record is complete
//    once the first byte behind the blanks has been seen: a comma or CR there
//    is taken with the record, anything else begins the next record.
//  - A CR that ends a field or record is consumed; an LF directly behind it is
//    passed over (at the start of the next record when the CR ended one).
//  - Numbers: the leading decimal number of the field (sign, digits, point,
//    exponent) correctly rounded to single; characters behind it are
//    ignored; no number gives 0. Beyond the single range: ±infinity, below
//    it: ±0, as rounding to nearest gives.
//  - A numeric field is read whole, however long: its characters stream
//    through a NumberScanner, which keeps only the significant digits that
//    can still change the single (and whether any non-zero digit was
//    dropped behind them), so 300 leading zeros and then 1234 read 1234.
//  - A tag longer than kFieldLimit (255) bytes keeps its first 255 bytes;
//    the rest of it is read up to its end and dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "digitizer/digitizer_record.h"

namespace mirudan::digitizer {

// The leading decimal number of a field (optional sign, digits, optional
// point and digits, optional exponent), taken one character at a time in
// bounded memory; everything behind the number is ignored.
class NumberScanner {
 public:
  // Significant digits kept: more than a single's correct rounding can need
  // (112); a dropped non-zero digit behind them is kept as a sticky digit.
  static constexpr std::size_t kMaxDigits = 120;

  void reset() {
    part_ = Part::Sign;
    negative_ = anyDigit_ = sticky_ = expNegative_ = false;
    length_ = 0;
    scale_ = exponent_ = 0;
  }
  void put(char c) {
    // Fast path: the common character, a significant digit that is kept;
    // everything else goes through putOther. Guarded by
    // RecordParserNumber.LeadingDecimalNumberCorrectlyRounded.
    if (c >= '0' && c <= '9' && part_ <= Part::Fraction && length_ < kMaxDigits && (length_ > 0 || c != '0')) {
      if (part_ == Part::Sign) part_ = Part::Whole;
      if (part_ == Part::Fraction) --scale_;
      anyDigit_ = true;
      digits_[length_++] = c;
      return;
    }
    putOther(c);
  }
  // The number, correctly rounded to single; 0 when there is none.
  float value() const;

 private:
  void putOther(char c);

  enum class Part : unsigned char { Sign, Whole, Fraction, ExpMark, ExpSign, ExpDigits, Done };
  Part part_ = Part::Sign;
  bool negative_ = false;
  bool anyDigit_ = false;
  bool sticky_ = false;
  bool expNegative_ = false;
  std::size_t length_ = 0;
  long scale_ = 0;     // the value is digits_ x 10^(scale_ + exponent)
  long exponent_ = 0;  // saturates: far beyond the single range either way
  char digits_[kMaxDigits];
};

class RecordParser {
 public:
  // A tag longer than this many bytes is cut there: the parser never holds
  // more than one record's worth of bytes.
  static constexpr std::size_t kFieldLimit = 255;

  // Consumes bytes from `bytes` until a record is complete or the bytes run
  // out. Returns how many bytes were consumed; `complete` tells whether
  // `record` now holds a finished record. Bytes not consumed belong to the
  // next call.
  std::size_t feed(std::string_view bytes, DigitizerRecord& record, bool& complete);

  // Converts a field's text as the record read does (leading decimal number,
  // correctly rounded to single; 0 when there is none).
  static float number(std::string_view text);

 private:
  enum class State : unsigned char {
    TagLead,      // before the tag: blanks skipped
    TagPlain,     // inside an unquoted tag
    TagQuoted,    // inside a quoted tag
    TagAfter,     // behind the closing quote, up to the comma or CR
    FieldLead,    // before X, Y or button code: blanks skipped
    FieldText,    // inside X, Y or button code
    FieldBlanks,  // blanks that ended a field: a comma or CR may follow
  };

  // One function per state. Each reads on from p[i] (i < n), at least one
  // byte or one change of state, and returns where it stopped; the states
  // that end fields set `complete` when the button code finished a record.
  std::size_t tagLead(const char* p, std::size_t i);
  std::size_t tagPlain(const char* p, std::size_t i, std::size_t n);
  std::size_t tagQuoted(const char* p, std::size_t i);
  std::size_t tagAfter(const char* p, std::size_t i);
  std::size_t fieldLead(const char* p, std::size_t i, std::size_t n, DigitizerRecord& record, bool& complete);
  std::size_t fieldText(const char* p, std::size_t i, std::size_t n, DigitizerRecord& record, bool& complete);
  std::size_t fieldBlanks(const char* p, std::size_t i, DigitizerRecord& record, bool& complete);

  // A numeric field's value is in; `c` is what ended it: a blank (the blanks
  // before the separator follow), a comma or CR. True when the record is
  // complete.
  bool fieldEnded(char c, DigitizerRecord& record);
  // Ends the current numeric field's separator and moves to the next field;
  // true when that was the button code and `record` now holds the record.
  bool nextField(DigitizerRecord& record);

  State state_ = State::TagLead;
  int field_ = 0;  // 0 X, 1 Y, 2 button code
  bool skipLf_ = false;
  std::size_t tagLen_ = 0;
  float values_[3] = {0, 0, 0};
  NumberScanner scanner_;
  char tag_[kFieldLimit];
};

}  // namespace mirudan::digitizer
