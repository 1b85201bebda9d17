/*
 * Checks how RecordParser cuts a byte stream into records of a tag and three numbers, and how it
 * converts those numbers to singles. The line cases go through expectRecords, which replays one
 * input at several chunk sizes with parse, so a result must not depend on where a read happens to
 * end. A record is four fields rather than one line, so a line break may fall inside it. Number
 * conversion is then tested directly, followed by the field limit and completion at the CR.
 */
#include "digitizer/record_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using mirudan::digitizer::DigitizerRecord;
using mirudan::digitizer::RecordParser;

namespace {

// Feeds `bytes` in chunks of `chunk` bytes (0: all at once) and returns every
// complete record.
std::vector<DigitizerRecord> parse(const std::string& bytes, std::size_t chunk = 0) {
  // One parser serves the entire input, because a field or record may be split between pieces and
  // its state has to carry over.
  RecordParser parser;
  std::vector<DigitizerRecord> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t len = chunk == 0 ? bytes.size() - at : std::min(chunk, bytes.size() - at);
    std::string_view piece(bytes.data() + at, len);
    while (!piece.empty()) {
      // A fresh record for each call: fields read from an earlier piece must come from the
      // parser's own state, not from what the caller's record held.
      DigitizerRecord r;
      bool complete = false;
      std::size_t used = parser.feed(piece, r, complete);
      // feed stops after one complete record and returns how many bytes it took, and the loop
      // passes the rest in again. Without a complete record it must have taken the whole piece.
      EXPECT_TRUE(complete || used == piece.size());
      piece.remove_prefix(used);
      if (complete) out.push_back(r);
    }
    at += len;
  }
  return out;
}

struct Rec {
  std::string tag;
  float x, y, button;
};

// Compares bits, so 0.0 and -0.0 differ, which == would not show. The cases rely on this: "-0"
// must read as minus zero, but a lone "-" as plain zero.
bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectRecords(const std::string& input, const std::vector<Rec>& want) {
  // Size 1 splits at every byte, so a CR and its LF arrive in separate calls; 0 passes the input
  // whole.
  for (std::size_t chunk : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    auto got = parse(input, chunk);
    // Stops on a wrong count, since the loop below indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_EQ(got[i].tag, want[i].tag);
      EXPECT_TRUE(same(got[i].x, want[i].x)) << got[i].x << " vs " << want[i].x;
      EXPECT_TRUE(same(got[i].y, want[i].y)) << got[i].y << " vs " << want[i].y;
      EXPECT_TRUE(same(got[i].button, want[i].button)) << got[i].button << " vs " << want[i].button;
    }
  }
}

struct LineCase {
  const char* name;
  std::string input;
  std::vector<Rec> want;
};

// A case is shown by its name in the test list, not as a dump of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Needs no members, because parse creates the parser; the class only ties the parameter type to
// the suite.
class RecordLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(RecordLines, ReadsTheRecordsInAnyChunking) { expectRecords(GetParam().input, GetParam().want); }

// Several cases turn on a record not being a line. In ShortLineContinuesOnNextLine the CR ends y
// and the next line supplies the button; in UnclosedQuoteEndsAtCr it ends the tag, so 1, 2 and 3
// become x, y and button. Blanks beside a comma or CR belong to that same separator: otherwise
// those after the 3 in TrailingBlanksBeforeCr would add an empty field and shift the second
// record. The lambda's names become test names, so googletest needs them unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Parser, RecordLines,
    ::testing::Values(
        LineCase{"CrOnly", "T,1234,567,1\r", {{"T", 1234, 567, 1}}},
        LineCase{"CrLfTwoRecords", "T,1234,567,1\r\nT,1,2,4\r\n", {{"T", 1234, 567, 1}, {"T", 1, 2, 4}}},
        LineCase{"CrOnlyTwoRecords", "T,1234,567,1\rT,1,2,4\r", {{"T", 1234, 567, 1}, {"T", 1, 2, 4}}},
        LineCase{"BlanksAroundEveryComma", "  T , 1234 , 567 , 1\r\n", {{"T", 1234, 567, 1}}},
        LineCase{"BlankInsteadOfComma", "T,1234 567,1\r\n", {{"T", 1234, 567, 1}}},
        LineCase{"SeveralBlanksAsOneSeparator", "T,1234    567   ,  2\r\n", {{"T", 1234, 567, 2}}},
        LineCase{"TrailingBlanksBeforeCr", "T,1,2,3   \r\nT,4,5,1\r\n", {{"T", 1, 2, 3}, {"T", 4, 5, 1}}},
        LineCase{"QuotedTagWithCommasAndBlanks", "\" a, b \",10,20,3\r\n", {{" a, b ", 10, 20, 3}}},
        LineCase{"BytesAfterClosingQuoteDropped", "\"ab\"xy ,10,20,3\r\n", {{"ab", 10, 20, 3}}},
        LineCase{"UnclosedQuoteEndsAtCr", "\"ab\r\n1,2,3\r\n", {{"ab", 1, 2, 3}}},
        LineCase{"LfInsideTagPassedOver", "A\nB,1,2,1\r\n", {{"AB", 1, 2, 1}}},
        LineCase{"EmptyTag", ",1,2,1\r\n", {{"", 1, 2, 1}}},
        LineCase{"TagTrailingBlanksDropped", "AB  ,1,2,1\r", {{"AB", 1, 2, 1}}},
        LineCase{"EmptyFieldsReadZero", "T,,,\r\n", {{"T", 0, 0, 0}}},
        LineCase{"LettersReadZeroDigitsThenLetters", "T,abc,12abc,1x\r\n", {{"T", 0, 12, 1}}},
        LineCase{"AnyButtonCodePassedOn", "T,1,2,5\r\nT,1,2,-3.5\r\n", {{"T", 1, 2, 5}, {"T", 1, 2, -3.5f}}},
        // Surplus fields begin the next record; the CR then ends its tag.
        LineCase{"FifthFieldStartsNextRecord", "T,1,2,3,U\r\n4,5,1\r\n", {{"T", 1, 2, 3}, {"U", 4, 5, 1}}},
        LineCase{"BlankThenCommaAfterButton", "T,1,2,3 ,U\r4,5,6\r", {{"T", 1, 2, 3}, {"U", 4, 5, 6}}},
        LineCase{"ShortLineContinuesOnNextLine", "T,1,2\r\n3\r\n", {{"T", 1, 2, 3}}},
        LineCase{"LfOnlyAfterCrPassedOver", "T,1,2,3\r\n\nT,4,5,6\r", {{"T", 1, 2, 3}, {"T", 4, 5, 6}}},
        // Whole numbers: minus zero, leading zeros, nine and ten digits, past
        // the singles' whole numbers, a minus alone.
        LineCase{"WholeNumberForms",
                 "T,-0,000123,999999999\r\nT,1234567891 16777217,-\r\nT,-16777219,+5,-0012 \r\n",
                 {{"T", -0.0f, 123, static_cast<float>(999999999.0)},
                  {"T", static_cast<float>(1234567891.0), 16777216, 0},
                  {"T", -16777220, 5, -12}}}),
    [](const auto& c) { return std::string(c.param.name); });

struct NumberCase {
  const char* text;
  float want;
};

// Text after the leading number is ignored, and with no digits the result is 0. An exponent
// without digits is dropped, so "1e+" gives 1. 3.4028236e38 becomes infinity because it lies past
// the midpoint between the largest single, about 3.4028235e38, and 2^128. At the small end 1e-40
// survives as a subnormal, while 1e-50 becomes 0.
TEST(RecordParserNumber, LeadingDecimalNumberCorrectlyRounded) {
  const float inf = std::numeric_limits<float>::infinity();
  const NumberCase cases[] = {
      {"1234", 1234.0f},     {"-5.5e3", -5500.0f},   {"12abc", 12.0f},     {"abc", 0.0f},
      {".5", 0.5f},          {"+7", 7.0f},           {"-.25", -0.25f},     {"5.", 5.0f},
      {"1e", 1.0f},          {"1e+", 1.0f},          {"2E-1x", 0.2f},      {"-", 0.0f},
      {".", 0.0f},           {"+.e3", 0.0f},         {"", 0.0f},           {"0.1", 0.1f},
      // 16777217 is halfway between two singles: ties to even.
      {"16777217", 16777216.0f}, {"16777219", 16777220.0f},
      // Double rounding through double would give 1.0000001 here.
      {"1.00000005960464477539062500000001", 1.00000011920928955078125f},
      {"3.4028236e38", inf}, {"-1e50", -inf},     {"1e-50", 0.0f},      {"1e-40", 1e-40f},
      {"1e999999999999", inf}, {"1e-999999999999", 0.0f},
      // Read whole, however long: leading zeros, and a non-zero digit far
      // behind a halfway point that rounds up instead of to even.
      {"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001234",
       1234.0f},
      {"16777217.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       16777218.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float got = RecordParser::number(c.text);
    EXPECT_TRUE(same(got, c.want)) << got;
  }
  // Too small for a single, yet the minus must survive as -0.0, so the sign bit is tested instead
  // of the value.
  EXPECT_TRUE(std::signbit(RecordParser::number("-1e-50")));
}

TEST(RecordParserLimits, LongFieldsAreCutButKeepTheRecordInStep) {
  std::string longTag(1000, 'A');
  // Cutting keeps the front of a field, so the 12 remains and only x's, which are not part of the
  // number, are lost.
  std::string longNumber = "12" + std::string(1000, 'x');
  std::string input = longTag + "," + longNumber + ",2,3\r\n\"" + std::string(600, 'q') + "\",4,5,6\r\n";
  // Chunks of 13 bytes spread each long field over many calls, so the progress towards the limit
  // must last between them.
  auto got = parse(input, 13);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].tag, std::string(RecordParser::kFieldLimit, 'A'));
  EXPECT_EQ(got[0].x, 12.0f);
  EXPECT_EQ(got[0].button, 3.0f);
  // The quoted tag is cut as well, and its closing quote and comma are still recognised: the
  // button below is 6, not a neighbouring field.
  EXPECT_EQ(got[1].tag.size(), RecordParser::kFieldLimit);
  EXPECT_EQ(got[1].button, 6.0f);
}

TEST(RecordParserLimits, CompletesAtTheCrWithoutWaitingForTheLf) {
  RecordParser parser;
  DigitizerRecord r;
  bool complete = false;
  std::string line = "T,1,2,1\r";
  // All 8 bytes are used and the record is out at once. If the sender ended lines with CR alone,
  // waiting for an LF would hold each record back until more bytes came.
  EXPECT_EQ(parser.feed(line, r, complete), line.size());
  EXPECT_TRUE(complete);
  // The LF arriving in the next read is passed over.
  EXPECT_EQ(parser.feed("\nT,3,4,2\r", r, complete), 9u);
  // The 9 bytes just counted are the leftover LF and the 8 of the new line.
  EXPECT_TRUE(complete);
  EXPECT_EQ(r.x, 3.0f);
}

}  // namespace
