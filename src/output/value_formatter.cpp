#include "output/value_formatter.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace mirudan::output {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kPow10[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

struct Pow10Wide {
  u128 v[39];
  constexpr Pow10Wide() : v() {
    u128 p = 1;
    for (int i = 0; i < 39; ++i) {
      v[i] = p;
      p *= 10;
    }
  }
};
constexpr Pow10Wide kPow10Wide;

// 5^0 .. 5^44: a significand below 2^24 times any of them stays below 2^128.
constexpr int kMaxWideFive = 44;
struct Pow5Wide {
  u128 v[kMaxWideFive + 1];
  constexpr Pow5Wide() : v() {
    u128 p = 1;
    for (int i = 0; i <= kMaxWideFive; ++i) {
      v[i] = p;
      p *= 5;
    }
  }
};
constexpr Pow5Wide kPow5Wide;

// Number of decimal digits of n (n > 0).
int digitCount(u128 n) {
  int bits = 128 - (static_cast<std::uint64_t>(n >> 64) != 0
                        ? std::countl_zero(static_cast<std::uint64_t>(n >> 64))
                        : 64 + std::countl_zero(static_cast<std::uint64_t>(n)));
  // floor((bits - 1) * log10(2)) + 1 is the digit count of 2^(bits-1); n lies
  // in [2^(bits-1), 2^bits), so it has that many digits or one more.
  int d = ((bits - 1) * 1233 >> 12) + 1;
  if (d < 39 && n >= kPow10Wide.v[d]) ++d;
  return d;
}

// The leading 17 digits of an exact decimal value and whether anything
// nonzero follows them: value = (lead17 + tail) * 10^(exp10 - 16), where
// exp10 is the power of ten of the first digit.
struct Leading {
  std::uint64_t lead17;
  bool sticky;
  int exp10;
};

// value = n * 10^-scale exactly, n > 0.
Leading fromWide(u128 n, int scale) {
  int d = digitCount(n);
  Leading r;
  r.exp10 = d - 1 - scale;
  if (d <= 17) {
    r.lead17 = static_cast<std::uint64_t>(n) * kPow10[17 - d];
    r.sticky = false;
  } else {
    u128 div = kPow10Wide.v[d - 17];
    u128 q = n / div;
    r.lead17 = static_cast<std::uint64_t>(q);
    r.sticky = n != q * div;
  }
  return r;
}

// Number of decimal digits of n (n > 0).
int digitCount64(std::uint64_t n) {
  int bits = 64 - std::countl_zero(n);
  int d = ((bits - 1) * 1233 >> 12) + 1;
  if (d < 20 && n >= kPow10[d]) ++d;
  return d;
}

// Fast path: fromWide for a value that fits in 64 bits, the common case of
// real-world coordinates, without 128-bit division. Guarded by
// ValueFormatterReference.CoordinateRange and .RandomPatterns, which take
// both sides of the 64-bit limit against the reference rounding.
Leading fromNarrow(std::uint64_t n, int scale) {
  int d = digitCount64(n);
  Leading r;
  r.exp10 = d - 1 - scale;
  if (d <= 17) {
    r.lead17 = n * kPow10[17 - d];
    r.sticky = false;
  } else {
    std::uint64_t div = kPow10[d - 17];
    std::uint64_t q = n / div;
    r.lead17 = q;
    r.sticky = n != q * div;
  }
  return r;
}

// value = m * 5^scale * 10^-scale for scales beyond the wide table: the
// product is built in 32-bit limbs (at most 24 + 149 * log2(5) < 372 bits)
// and turned into decimal nine digits at a time.
Leading fromLimbs(std::uint32_t m, int scale) {
  std::uint32_t limb[12] = {m};
  int used = 1;
  auto multiply = [&](std::uint32_t f) {
    std::uint64_t carry = 0;
    for (int i = 0; i < used; ++i) {
      std::uint64_t t = static_cast<std::uint64_t>(limb[i]) * f + carry;
      limb[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) limb[used++] = static_cast<std::uint32_t>(carry);
  };
  int left = scale;
  for (; left >= 13; left -= 13) multiply(1220703125u);  // 5^13
  if (left > 0) multiply(static_cast<std::uint32_t>(kPow10[left] >> left));  // 5^left

  // Nine-digit chunks, least significant first.
  std::uint32_t chunk[14];
  int chunks = 0;
  while (used > 0) {
    std::uint64_t rem = 0;
    for (int i = used - 1; i >= 0; --i) {
      std::uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    chunk[chunks++] = static_cast<std::uint32_t>(rem);
    while (used > 0 && limb[used - 1] == 0) --used;
  }

  // Walk the digits from the most significant one.
  int top = chunks - 1;
  int topDigits = 1;
  while (topDigits < 9 && chunk[top] >= kPow10[topDigits]) ++topDigits;
  int totalDigits = top * 9 + topDigits;

  Leading r;
  r.exp10 = totalDigits - 1 - scale;
  r.lead17 = 0;
  r.sticky = false;
  int taken = 0;
  for (int c = top; c >= 0; --c) {
    int width = c == top ? topDigits : 9;
    for (int k = width - 1; k >= 0; --k) {
      std::uint32_t digit = static_cast<std::uint32_t>(chunk[c] / kPow10[k] % 10);
      if (taken < 17) {
        r.lead17 = r.lead17 * 10 + digit;
        ++taken;
      } else if (digit != 0) {
        r.sticky = true;
      }
    }
  }
  while (taken < 17) {
    r.lead17 *= 10;
    ++taken;
  }
  return r;
}

// Seven significant digits of a positive finite value: digits in
// [1000000, 9999999] and the power of ten of the first one.
struct Seven {
  std::uint32_t digits;
  int exp10;
};

Seven sevenDigits(float magnitude) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(magnitude);
  std::uint32_t frac = bits & 0x7FFFFFu;
  int biased = static_cast<int>(bits >> 23);
  std::uint32_t m;
  int e;
  if (biased == 0) {
    m = frac;
    e = -149;
  } else {
    m = frac | 0x800000u;
    e = biased - 150;
  }
  int zeros = std::countr_zero(m);
  m >>= zeros;
  e += zeros;

  Leading lead;
  if (e >= 0) {
    const u128 n = static_cast<u128>(m) << e;
    lead = (n >> 64) == 0 ? fromNarrow(static_cast<std::uint64_t>(n), 0) : fromWide(n, 0);
  } else if (-e <= kMaxWideFive) {
    const u128 n = static_cast<u128>(m) * kPow5Wide.v[-e];
    lead = (n >> 64) == 0 ? fromNarrow(static_cast<std::uint64_t>(n), -e) : fromWide(n, -e);
  } else {
    lead = fromLimbs(m, -e);
  }

  // The 16-digit decimal expansion, rounded to nearest (a tie at the 17th
  // digit can only decide the 16th digit's parity, never the 7 kept below).
  std::uint64_t q16 = lead.lead17 / 10;
  std::uint32_t r = static_cast<std::uint32_t>(lead.lead17 % 10);
  if (r > 5 || (r == 5 && (lead.sticky || (q16 & 1)))) ++q16;
  int exp10 = lead.exp10;
  if (q16 == kPow10[16]) {
    q16 = kPow10[15];
    ++exp10;
  }

  // Seven digits from the 16-digit string: the eighth digit 5 or more
  // rounds up.
  std::uint32_t q7 = static_cast<std::uint32_t>(q16 / kPow10[9]);
  if (q16 % kPow10[9] >= 500000000u) ++q7;
  if (q7 == 10000000u) {
    q7 = 1000000u;
    ++exp10;
  }
  return {q7, exp10};
}

// "00" to "99".
constexpr char kTwoDigits[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// Copies at most seven bytes, without a call.
inline char* putShort(char* out, const char* src, int n) {
  switch (n) {
    case 7: out[6] = src[6]; [[fallthrough]];
    case 6: out[5] = src[5]; [[fallthrough]];
    case 5: out[4] = src[4]; [[fallthrough]];
    case 4: out[3] = src[3]; [[fallthrough]];
    case 3: out[2] = src[2]; [[fallthrough]];
    case 2: out[1] = src[1]; [[fallthrough]];
    case 1: out[0] = src[0]; [[fallthrough]];
    default: break;
  }
  return out + n;
}

}  // namespace

char* ValueFormatter::text(char* out, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

char* ValueFormatter::whole(char* out, std::int16_t value) {
  int v = value;
  *out++ = v < 0 ? '-' : ' ';
  unsigned mag = static_cast<unsigned>(v < 0 ? -v : v);
  char tmp[5];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  while (n > 0) *out++ = tmp[--n];
  *out++ = ' ';
  return out;
}

char* ValueFormatter::single(char* out, float value) {
  if (value == 0.0f) {
    std::memcpy(out, " 0 ", 3);
    return out + 3;
  }
  *out++ = std::signbit(value) ? '-' : ' ';
  if (!std::isfinite(value)) {
    // No mode produces these on purpose; a product that overflows (a huge
    // scale) is written as a word rather than as a wrong number.
    std::memcpy(out, std::isnan(value) ? "NAN " : "INF ", 4);
    return out + 4;
  }
  const float magnitude = std::fabs(value);
  if (magnitude < 1e7f) {
    // Fast path: a whole number of at most seven digits is its own seven
    // digits (the values of real runs mostly are, at the scale), written
    // without the exact expansion. The worst-case pipeline figure needs it;
    // guarded by ValueFormatterReference.CoordinateRange (every whole number
    // from -100 000 to 100 000 and up to 2^24 at a stride, against the
    // reference rounding) and ValueFormatter.WholeNumbers.
    const auto whole = static_cast<std::uint32_t>(magnitude);
    if (static_cast<float>(whole) == magnitude && whole != 0) {
      char tmp[8];
      char* t = tmp + 8;
      std::uint32_t v = whole;
      while (v >= 100) {
        t -= 2;
        std::memcpy(t, kTwoDigits + 2 * (v % 100), 2);
        v /= 100;
      }
      if (v >= 10) {
        t -= 2;
        std::memcpy(t, kTwoDigits + 2 * v, 2);
      } else {
        *--t = static_cast<char>('0' + v);
      }
      out = putShort(out, t, static_cast<int>(tmp + 8 - t));
      *out++ = ' ';
      return out;
    }
  }
  const Seven s = sevenDigits(magnitude);

  // The seven digits, two at a time.
  char d[8];
  std::uint32_t v = s.digits;
  const std::uint32_t hi = v / 10000, lo = v % 10000;
  d[0] = static_cast<char>('0' + hi / 100);
  std::memcpy(d + 1, kTwoDigits + 2 * (hi % 100), 2);
  std::memcpy(d + 3, kTwoDigits + 2 * (lo / 100), 2);
  std::memcpy(d + 5, kTwoDigits + 2 * (lo % 100), 2);
  int n = 7;
  while (d[n - 1] == '0') --n;  // d[0] is never 0

  const int p = s.exp10 + 1;  // digits before the decimal point
  const int last = p - n;     // power of ten of the last digit
  if (last >= -7 && p <= 7) {
    if (p <= 0) {
      *out++ = '.';
      for (int i = 0; i < -p; ++i) *out++ = '0';
      out = putShort(out, d, n);
    } else if (p < n) {
      out = putShort(out, d, p);
      *out++ = '.';
      out = putShort(out, d + p, n - p);
    } else {
      out = putShort(out, d, n);
      for (int i = 0; i < p - n; ++i) *out++ = '0';
    }
  } else {
    *out++ = d[0];
    if (n > 1) {
      *out++ = '.';
      out = putShort(out, d + 1, n - 1);
    }
    *out++ = 'E';
    int e = s.exp10;
    *out++ = e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    *out++ = static_cast<char>('0' + e / 10);
    *out++ = static_cast<char>('0' + e % 10);
  }
  *out++ = ' ';
  return out;
}

}  // namespace mirudan::output
