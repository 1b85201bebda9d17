#include "run/answers.h"

#include <gtest/gtest.h>

#include "sjis.h"

namespace mirudan::run {
namespace {

TEST(TextAnswer, ParsesAndRefuses) {
  struct Case {
    const char* answer;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"", ""},
      {"     ", ""},
      {"zu1", "zu1"},
      {"   zu1   ", "zu1"},
      {"two words ", "two words"},
      {"\"  quoted, with comma  \"", "  quoted, with comma  "},
      {"  \"open quote to the end ", "open quote to the end "},
      {"\"a\"   ", "a"},
      {"\"a\" b", nullptr},
      {"a,b", nullptr},
      {"a ,", nullptr},
      {"dir/zu\"x", "dir/zu\"x"},
      {"\x90\x7D\x96\xCA", "\x90\x7D\x96\xCA"},  // Shift JIS passes as it is
  };
  for (const Case& c : cases) {
    auto got = parseTextAnswer(c.answer);
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << c.answer;
      EXPECT_EQ(*got, c.text) << c.answer;
    } else {
      EXPECT_FALSE(got.has_value()) << c.answer;
    }
  }
}

TEST(NumberAnswer, ParsesAndRefuses) {
  struct Case {
    const char* answer;
    bool accepted;
    float value;
  } cases[] = {
      {"", true, 0},         {"   ", true, 0},        {"200", true, 200},
      {"  200  ", true, 200}, {"-50", true, -50},     {"+7", true, 7},
      {"0.5", true, 0.5f},   {".5", true, 0.5f},     {"5.", true, 5},
      {"2.5e2", true, 250},  {"1E-3", true, 0.001f}, {"1e+2", true, 100},
      {"0.1", true, 0.1f},   {"1/200", false, 0},    {"abc", false, 0},
      {"12abc", false, 0},   {"1,2", false, 0},      {"0x10", false, 0},
      {"inf", false, 0},     {"nan", false, 0},      {"1e39", false, 0},
      {"-1e39", false, 0},   {"1e", false, 0},       {"-", false, 0},
      {".", false, 0},       {"- 5", false, 0},      {"1 2", false, 0},
      {"3.4028235e38", true, 3.4028235e38f},
  };
  for (const Case& c : cases) {
    auto got = parseNumberAnswer(c.answer);
    EXPECT_EQ(got.has_value(), c.accepted) << c.answer;
    if (got && c.accepted) {
      EXPECT_EQ(*got, c.value) << c.answer;
    }
  }
}

// What an input method types with Japanese on: full-width digits, sign,
// point, exponent letter and blank read as their ASCII forms; other
// full-width characters are refused as before.
TEST(NumberAnswer, FullWidthFormsReadAsAscii) {
  struct Case {
    const char* utf8;
    bool accepted;
    float value;
  } cases[] = {
      {"２００", true, 200},   {"－５０", true, -50},   {"＋７", true, 7},     {"０．５", true, 0.5f},
      {"２．５Ｅ２", true, 250}, {"１ｅ－３", true, 0.001f}, {"　２００　", true, 200}, {"2０0", true, 200},
      {"１／２００", false, 0}, {"２００ｍｍ", false, 0},  {"二百", false, 0},
  };
  for (const Case& c : cases) {
    std::string sjis;
    ASSERT_TRUE(sjis::fromUtf8(c.utf8, sjis)) << c.utf8;
    auto got = parseNumberAnswer(sjis);
    EXPECT_EQ(got.has_value(), c.accepted) << c.utf8;
    if (got && c.accepted) {
      EXPECT_EQ(*got, c.value) << c.utf8;
    }
  }
}

TEST(NumberAnswer, RoundsCorrectlyToSingle) {
  // 16777217 lies halfway between two singles; ties go to even.
  EXPECT_EQ(*parseNumberAnswer("16777217"), 16777216.0f);
  EXPECT_EQ(*parseNumberAnswer("16777219"), 16777220.0f);
}

TEST(CommandLineWord, Forms) {
  struct Case {
    const char* tail;
    const char* word;
    bool flag;
  } cases[] = {
      {"", "", false},
      {"TXT", "TXT", true},
      {"txt", "TXT", true},
      {"   tXt", "TXT", true},
      {"TXT ", "TXT ", false},
      {"TXT X", "TXT X", false},
      {"TEXT", "TEXT", false},
      // The second byte of a double-byte character may look like a lower-case
      // letter (0x61 to 0x7A); it stays as it is.
      {"\x83\x61x", "\x83\x61X", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commandLineWord(c.tail), c.word) << c.tail;
    EXPECT_EQ(textFileFlag(c.tail), c.flag) << c.tail;
  }
}

}  // namespace
}  // namespace mirudan::run
