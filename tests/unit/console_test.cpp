/*
 * Checks line input on the console by decoding typed bytes into the keyboard first, then reading a
 * line and comparing the returned bytes, the screen rows and the cursor. Typed text is UTF-8,
 * while answers come back in Shift-JIS, so limits count Shift-JIS bytes.
 */
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/console/key_decoder.h"
#include "platform/system/key_trap.h"
#include "support/screen_text.h"

namespace mirudan::platform {
namespace {

using testsupport::screenRow;
using testsupport::sjis;

// A console whose keys come from a decoder fed in advance; the keyboard ends
// after them, so readLine never blocks.
struct ConsoleFixture {
  // Members are built in this order: the trap must precede the keyboard and reactor that take it,
  // and the console comes last.
  ScreenModel screen;
  KeyTrap trap;
  Keyboard keyboard{trap};
  Reactor reactor{trap};
  Console console{screen, keyboard, reactor};

  // Row 0 leaves the cursor where it is. The default column 66 leaves 15 columns of an 80-column
  // row.
  std::string answer(std::string_view typed, int row = 6, int column = 66) {
    KeyDecoder decoder(keyboard);
    decoder.feed(typed);
    keyboard.endOfInput();
    if (row > 0) console.locate(row, column);
    return console.readLine();
  }
};

TEST(Console, LineEditing) {
  struct Case {
    const char* name;
    std::string typed;
    std::string answer;  // UTF-8
    std::string row6;    // from column 66 on, UTF-8, trailing blanks dropped
    int row7Length;      // bytes shown in row 7
  };
  // Literals are split where a hex digit follows an escape, since "\x083" would read as one
  // escape. In "wrap erased", 15 of 16 w's fill row 6 and one wraps; two backspaces leave 14, and
  // z lands in column 80.
  const Case cases[] = {
      {"plain", "200\r", "200", "200", 0},
      {"backspace", "12\x08" "3\r", "13", "13", 0},
      {"full-width backspace", "ab漢\x7f" "c\r", "abc", "abc", 0},
      {"never before the answer", "\x08\x08x\x08\x08y\r", "y", "y", 0},
      {"empty", "\r", "", "", 0},
      {"end of input", "abc", "abc", "abc", 0},
      {"wraps", std::string(20, 'w') + "\r", std::string(20, 'w'), std::string(15, 'w'), 5},
      {"wrap erased", std::string(16, 'w') + "\x08\x08z\r", std::string(14, 'w') + "z", std::string(14, 'w') + "z", 0},
  };
  for (const Case& c : cases) {
    ConsoleFixture f;
    f.console.locate(6, 1);
    // The prompt puts the answer at column 66 and keeps row 6 long enough for substr(65), which
    // throws on a shorter string.
    f.console.print(std::string(65, '>'));
    EXPECT_EQ(f.answer(c.typed, 0), sjis(c.answer)) << c.name;
    EXPECT_EQ(screenRow(f.screen, 6).substr(65), c.row6) << c.name;
    // On a blank row npos + 1 wraps to 0, the expected length.
    EXPECT_EQ(f.screen.rowText(7).find_last_not_of(' ') + 1, static_cast<std::size_t>(c.row7Length)) << c.name;
    EXPECT_EQ(screenRow(f.screen, 6).substr(0, 65), std::string(65, '>')) << c.name;
    const int lastRow = c.row7Length ? 7 : 6;
    EXPECT_EQ(f.screen.cursorRow(), lastRow + 1) << c.name;
    EXPECT_EQ(f.screen.cursorColumn(), 1) << c.name;
  }
}

TEST(Console, AnswerEndingInTheLastColumnEndsThere) {
  ConsoleFixture f;
  EXPECT_EQ(f.answer(std::string(15, 'k') + "\r"), std::string(15, 'k'));
  EXPECT_EQ(f.screen.cursorRow(), 7);
  EXPECT_EQ(f.screen.cursorColumn(), 1);
}

TEST(Console, BackspaceOverARowBoundaryAndAFullWidthWrap) {
  ConsoleFixture f;
  // 14 blanks fill to column 79; the full-width character wraps to row 7.
  std::string typed = std::string(14, 'a') + "漢b\x08\x08\x08" "cd\r";
  // The backspaces remove b, the full-width character and the 14th a, so c and d take columns 79
  // and 80.
  EXPECT_EQ(f.answer(typed), std::string(13, 'a') + "cd");
  EXPECT_EQ(screenRow(f.screen, 6).substr(65), std::string(13, 'a') + "cd");
  EXPECT_EQ(screenRow(f.screen, 7), "");
  EXPECT_EQ(f.screen.cursorRow(), 7);
}

TEST(Console, AtMost255BytesAreTaken) {
  ConsoleFixture f;
  std::string typed(254, 'n');
  typed += "漢x\r";  // the full-width character would make 256 bytes
  const std::string got = f.answer(typed, 2, 1);
  EXPECT_EQ(got, std::string(254, 'n') + "x");
  // 255 = 3 × 80 + 15, so the answer ends in row 5.
  EXPECT_EQ(f.screen.cursorRow(), 6);  // four rows of answer from row 2
}

TEST(Console, AnswerAtTheBottomScrollsAndStillErases) {
  ConsoleFixture f;
  std::string typed = std::string(20, 'q') + std::string(6, '\x08') + "\r";
  // The wrap scrolls the first 15 q's to row 24; six backspaces erase five in row 25 and one in
  // row 24.
  EXPECT_EQ(f.answer(typed, 25, 66), std::string(14, 'q'));
  EXPECT_EQ(screenRow(f.screen, 24).substr(65), std::string(14, 'q'));
  EXPECT_EQ(screenRow(f.screen, 25), "");
  EXPECT_EQ(f.screen.cursorRow(), 25);
}

TEST(Console, KeysLeftAfterReturnStayForTheNextAnswer) {
  ConsoleFixture f;
  EXPECT_EQ(f.answer("one\rtwo\r"), "one");
  EXPECT_EQ(f.console.readLine(), "two");
  EXPECT_EQ(f.console.readLine(), "");  // keyboard ended
}

TEST(Console, ClearBlanksBothPlanes) {
  ConsoleFixture f;
  f.console.printLine("x");
  // This diagonal crosses (5, 5), the pixel tested below.
  f.screen.line(0, 0, 10, 10);
  f.console.clear();
  EXPECT_EQ(screenRow(f.screen, 1), "");
  EXPECT_EQ(f.screen.pixel(5, 5), 0);
  EXPECT_EQ(f.screen.cursorRow(), 1);
  EXPECT_EQ(f.screen.cursorColumn(), 1);
}

}  // namespace
}  // namespace mirudan::platform
