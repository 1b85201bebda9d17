// The single-item conversion against a slow reference that gets its digits a
// different way: the C library's correctly rounded "%.15e" of the widened
// value, then the seven-digit rounding and the layout done on the string.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "output/value_formatter.h"

namespace mirudan::output {
namespace {

std::string referenceSingle(float v) {
  if (v == 0.0f) return " 0 ";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(static_cast<double>(v)));
  // buf: d.ddddddddddddddde[+-]XX
  std::string digits(1, buf[0]);
  digits.append(buf + 2, 15);
  int e = std::atoi(buf + 18);
  const bool up = digits[7] >= '5';
  digits.resize(7);
  if (up) {
    int i = 6;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0) {
      digits = "1000000";
      ++e;
    } else {
      ++digits[i];
    }
  }
  while (digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  const int p = e + 1;
  std::string body;
  if (p - n >= -7 && p <= 7) {
    if (p <= 0) {
      body = "." + std::string(-p, '0') + digits;
    } else if (p < n) {
      body = digits.substr(0, p) + "." + digits.substr(p);
    } else {
      body = digits + std::string(p - n, '0');
    }
  } else {
    body = digits.substr(0, 1);
    if (n > 1) body += "." + digits.substr(1);
    body += e < 0 ? "E-" : "E+";
    const int mag = e < 0 ? -e : e;
    body += static_cast<char>('0' + mag / 10);
    body += static_cast<char>('0' + mag % 10);
  }
  return (v < 0 ? "-" : " ") + body + " ";
}

class Comparison {
 public:
  // Checks v and its `around` neighbours on either side.
  void check(float v, int around = 0) {
    for (int i = 0; i < around; ++i) v = std::nextafter(v, -INFINITY);
    for (int i = 0; i <= 2 * around; ++i, v = std::nextafter(v, INFINITY)) {
      if (!std::isfinite(v)) continue;
      ++checked_;
      char buf[ValueFormatter::kMaxNumber];
      std::string got(buf, ValueFormatter::single(buf, v));
      std::string want = referenceSingle(v);
      if (got != want && ++mismatches_ <= 10) {
        ADD_FAILURE() << "bits 0x" << std::hex << std::bit_cast<std::uint32_t>(v) << ": got \""
                      << got << "\", reference \"" << want << "\"";
      }
    }
  }
  long checked() const { return checked_; }
  long mismatches() const { return mismatches_; }

 private:
  long checked_ = 0;
  long mismatches_ = 0;
};

TEST(ValueFormatterReference, RandomPatterns) {
  Comparison c;
  std::mt19937 rng(20240611u);
  for (int i = 0; i < 2'000'000; ++i) {
    float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    c.check(v);
  }
  EXPECT_EQ(c.mismatches(), 0);
}

TEST(ValueFormatterReference, Boundaries) {
  Comparison c;
  // Every power of ten, the fixed-form limits among them.
  for (int e = -45; e <= 38; ++e) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", e);
    c.check(std::strtof(text, nullptr), 64);
    c.check(-std::strtof(text, nullptr), 4);
  }
  c.check(9999999.5f, 16);
  c.check(0.00000015f, 16);
  c.check(std::nextafter(0.0f, 1.0f), 64);
  c.check(std::bit_cast<float>(0x00800000u), 64);  // the smallest normal

  // Eight-digit values ending in 5 (exact halves at the eighth digit where a
  // single holds them) and seven-digit midpoints at every exponent: the
  // values where the rounding of the 16-digit string decides.
  std::mt19937 rng(7u);
  std::uniform_int_distribution<int> digits(1000000, 9999999);
  for (int e = -45; e <= 38; ++e) {
    for (int i = 0; i < 1500; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "%d5e%d", digits(rng), e - 7);
      c.check(std::strtof(text, nullptr), 2);
    }
  }
  for (int q = 10000005; q < 16777216; q += 1010) c.check(static_cast<float>(q), 1);
  for (int q = 1000000; q < 8388608; q += 1013) c.check(static_cast<float>(q) + 0.5f, 1);
  EXPECT_EQ(c.mismatches(), 0);
  EXPECT_GT(c.checked(), 600000);
}

TEST(ValueFormatterReference, CoordinateRange) {
  // The values of real runs: whole numbers and up to four decimals between
  // -100 000 and 100 000, and every whole number up to seven digits at a
  // stride.
  Comparison c;
  for (int q = -100000; q <= 100000; ++q) c.check(static_cast<float>(q));
  for (int q = 100000; q < 16777216; q += 97) c.check(static_cast<float>(q), 1);
  std::mt19937 rng(11u);
  std::uniform_int_distribution<int> whole(-100000, 100000);
  for (int decimals = 1; decimals <= 4; ++decimals) {
    for (int i = 0; i < 100000; ++i) {
      c.check(static_cast<float>(whole(rng)) + static_cast<float>(whole(rng) % 10000) / 10000.0f);
      c.check(static_cast<float>(whole(rng) * 10) / static_cast<float>(std::pow(10, decimals)));
    }
  }
  EXPECT_EQ(c.mismatches(), 0);
}

}  // namespace
}  // namespace mirudan::output
