#include "output/value_formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "output/record_buffer.h"

namespace mirudan::output {
namespace {

std::string single(float v) {
  char buf[ValueFormatter::kMaxNumber];
  return std::string(buf, ValueFormatter::single(buf, v));
}

std::string whole(std::int16_t v) {
  char buf[ValueFormatter::kMaxNumber];
  return std::string(buf, ValueFormatter::whole(buf, v));
}

TEST(ValueFormatter, WorkedExamples) {
  struct Case {
    float value;
    const char* bytes;
  } cases[] = {
      {0.0f, " 0 "},
      {-0.0f, " 0 "},
      {1.0f, " 1 "},
      {-1.0f, "-1 "},
      {12.5f, " 12.5 "},
      {-1.25f, "-1.25 "},
      {0.1f, " .1 "},
      {0.5f, " .5 "},
      {-0.5f, "-.5 "},
      {100.0f, " 100 "},
      {123.4f * 50.0f, " 6170 "},
      {123.456f, " 123.456 "},
      {-1234.5678f, "-1234.568 "},
      {2.0f / 3.0f, " .6666667 "},
      {1234567.0f, " 1234567 "},
      {9999999.0f, " 9999999 "},
      {10000000.0f, " 1E+07 "},
      {12345678.0f, " 1.234568E+07 "},
      {12345665.0f, " 1.234567E+07 "},
      {16777215.0f, " 1.677722E+07 "},
      {99999999.0f, " 1E+08 "},
      {0.001f, " .001 "},
      {0.1234567f, " .1234567 "},
      {0.12345678f, " .1234568 "},
      {0.0000001f, " .0000001 "},
      {0.00000012f, " 1.2E-07 "},
      {0.01234567f, " 1.234567E-02 "},
      {1E-10f, " 1E-10 "},
      {3.4E+38f, " 3.4E+38 "},
  };
  for (const Case& c : cases) EXPECT_EQ(single(c.value), c.bytes) << c.value;
}

TEST(ValueFormatter, EdgesOfTheRange) {
  struct Case {
    float value;
    const char* bytes;
  } cases[] = {
      {12.0f, " 12 "},                                       // no point, no zeros behind it
      {1.5f, " 1.5 "},
      {-123.0f, "-123 "},
      {7000000.0f, " 7000000 "},                             // P = 7, fixed
      {0.0000005f, " .0000005 "},                            // L = -7, fixed
      {0.0000010f, " .000001 "},
      {std::numeric_limits<float>::max(), " 3.402823E+38 "},
      {std::numeric_limits<float>::min(), " 1.175494E-38 "},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "},
      {-std::numeric_limits<float>::denorm_min(), "-1.401298E-45 "},
      {1E-38f, " 9.999999E-39 "},  // subnormal: the nearest single is 9.99999935E-39
      {1E+38f, " 1E+38 "},
      {0.0009765625f, " 9.765625E-04 "},                     // 2^-10: exact, last digit 10 places in
      {5.9604645E-08f, " 5.960464E-08 "},                    // 2^-24: its 17th digit is an exact 5
  };
  for (const Case& c : cases) EXPECT_EQ(single(c.value), c.bytes) << c.value;
}

// An exact half at the eighth digit rounds up, also where the seventh digit
// is even (the C library's "%.7G" would round those to even).
TEST(ValueFormatter, ExactHalvesRoundUp) {
  struct Case {
    float value;
    const char* bytes;
  } cases[] = {
      {12345665.0f, " 1.234567E+07 "},
      {12345625.0f, " 1.234563E+07 "},
      {1234568.5f, " 1234569 "},
      {-1234568.5f, "-1234569 "},
      {8388606.5f, " 8388607 "},
      {9999999.5f, " 1E+07 "},  // carries through every nine into exponent form
  };
  for (const Case& c : cases) EXPECT_EQ(single(c.value), c.bytes) << c.value;
}

TEST(ValueFormatter, NotFiniteIsAWordNotANumber) {
  EXPECT_EQ(single(std::numeric_limits<float>::infinity()), " INF ");
  EXPECT_EQ(single(-std::numeric_limits<float>::infinity()), "-INF ");
  EXPECT_EQ(single(std::numeric_limits<float>::quiet_NaN()), " NAN ");
}

TEST(ValueFormatter, WholeNumbers) {
  struct Case {
    std::int16_t value;
    const char* bytes;
  } cases[] = {
      {0, " 0 "}, {62, " 62 "}, {-5, "-5 "}, {11, " 11 "}, {32767, " 32767 "}, {-32768, "-32768 "},
  };
  for (const Case& c : cases) EXPECT_EQ(whole(c.value), c.bytes) << c.value;
  // A whole number written as a single gives the same bytes.
  for (std::int16_t v : {0, 8, 62, -5, 32767}) EXPECT_EQ(single(v), whole(v));
}

TEST(ValueFormatter, TextIsWrittenUnchanged) {
  char buf[32];
  for (std::string t : {std::string(" 0-0"), std::string("\x8E\xC0\x90\xFC"), std::string(),
                        std::string("  a  ")}) {
    EXPECT_EQ(std::string(buf, ValueFormatter::text(buf, t)), t);
  }
}

TEST(ValueFormatter, TwoItemsOnOneLine) {
  char buf[64];
  char* p = ValueFormatter::single(buf, 12.5f);
  p = ValueFormatter::single(p, 34.0f);
  EXPECT_EQ(std::string(buf, p), " 12.5  34 ");
  p = ValueFormatter::single(buf, 12.5f);
  p = ValueFormatter::single(p, -34.0f);
  EXPECT_EQ(std::string(buf, p), " 12.5 -34 ");
}

TEST(SingleMemo, RepeatedValuesGetTheirOwnText) {
  // The run of values a curve gives (each end repeated as the next start and
  // as the mark) mixed with values that differ only in their bits: each text
  // is the formatter's own.
  const float values[] = {45000, 23000, 45000, 23010, 45000, 23000, 45010, 23010, 45010, 0.0f, -0.0f,
                          0.0f, 1.5f, 1.5000001f, 1.5f, -45000, 45000, NAN, NAN, INFINITY, -INFINITY,
                          -1.234568e-38f, 16777216, 16777218, 16777216};
  SingleMemo<2> memo;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    char got[ValueFormatter::kMaxNumber], want[ValueFormatter::kMaxNumber];
    const std::string_view a(got, static_cast<std::size_t>(memo.put(got, values[i]) - got));
    const std::string_view b(want, static_cast<std::size_t>(ValueFormatter::single(want, values[i]) - want));
    EXPECT_EQ(a, b) << i;
  }
}

}  // namespace
}  // namespace mirudan::output
