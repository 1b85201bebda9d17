// libFuzzer target for the number and text answers. The bytes are one typed
// answer (as the line editor hands it over, up to 255 bytes of Shift JIS, but
// any bytes are tried). Checks: no crash; an accepted number is finite and
// equals the correctly rounded single of the same text (strtof); an accepted
// text is a piece of the answer; and, taking the first four bytes as a
// single, every normal or zero single written as decimal text in the usual
// forms, with blanks around it, is read back bit for bit. Full-width digits,
// signs, point, exponent letter and blank (what an input method types) count
// as their ASCII forms.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "run/answers.h"

using mirudan::run::parseNumberAnswer;
using mirudan::run::parseTextAnswer;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The answer with its full-width number characters as ASCII, for strtof.
std::string asciiForm(std::string_view answer) {
  struct Wide {
    const char* sjis;
    char ascii;
  };
  static const Wide kWide[] = {{"\x82\x4F", '0'}, {"\x82\x50", '1'}, {"\x82\x51", '2'}, {"\x82\x52", '3'},
                               {"\x82\x53", '4'}, {"\x82\x54", '5'}, {"\x82\x55", '6'}, {"\x82\x56", '7'},
                               {"\x82\x57", '8'}, {"\x82\x58", '9'}, {"\x81\x7B", '+'}, {"\x81\x7C", '-'},
                               {"\x81\x44", '.'}, {"\x81\x40", ' '}, {"\x82\x64", 'E'}, {"\x82\x85", 'e'}};
  std::string out;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(answer[i]);
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (!lead || i + 1 >= answer.size()) {
      out += answer[i];
      continue;
    }
    const std::string_view pair = answer.substr(i, 2);
    char ascii = 0;
    for (const Wide& w : kWide) {
      if (pair == w.sjis) ascii = w.ascii;
    }
    if (ascii != 0) {
      out += ascii;
    } else {
      out += pair;
    }
    ++i;
  }
  return out;
}

void roundTrip(float v) {
  if (!(std::isnormal(v) || v == 0.0f)) return;
  static const char* const kForms[] = {"%.9g", "%.8e", "%.60f", " %+.9g  ", "%.9G"};
  for (const char* form : kForms) {
    char text[512];
    std::snprintf(text, sizeof text, form, static_cast<double>(v));
    const std::optional<float> back = parseNumberAnswer(text);
    check(back.has_value());
    check(sameBits(*back, v));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);

  if (const std::optional<float> number = parseNumberAnswer(answer)) {
    check(std::isfinite(*number));
    // Blanks only read as 0; anything else accepted is a decimal number that
    // strtof reads the same way.
    const std::string text = asciiForm(answer);
    if (text.find_first_not_of(' ') != std::string::npos) {
      check(text.find('\0') == std::string::npos);
      char* end = nullptr;
      const float expected = std::strtof(text.c_str(), &end);
      check(sameBits(*number, expected));
    } else {
      check(sameBits(*number, 0.0f));
    }
  }

  if (const std::optional<std::string> text = parseTextAnswer(answer)) {
    check(text->size() <= answer.size());
    check(answer.find(*text) != std::string_view::npos);
  }

  if (size >= 4) {
    float v;
    std::memcpy(&v, data, sizeof v);
    roundTrip(v);
  }
  return 0;
}
