#include "platform/console/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "devices/console/key_decoder.h"
#include "devices/console/key_reader.h"
#include "platform/system/key_trap.h"
#include "support/screen_text.h"

namespace mirudan::platform {
namespace {

// The keys as a readable trace: characters as their Shift JIS bytes in
// brackets, R for RETURN, B for BACKSPACE, then F10 and the F12 count.
std::string trace(Keyboard& keyboard, int snapshots) {
  std::string out;
  Key k;
  while (keyboard.pop(k)) {
    if (k.kind == Key::Return) {
      out += 'R';
    } else if (k.kind == Key::Backspace) {
      out += 'B';
    } else if (k.kind == Key::Unheld) {
      out += 'U';
    } else {
      out += '[' + std::string(reinterpret_cast<const char*>(k.bytes), k.length) + ']';
    }
  }
  if (keyboard.trap().endKeyMarked()) out += " F10";
  if (snapshots) out += " F12x" + std::to_string(snapshots);
  return out;
}

struct DecoderCase {
  const char* name;
  std::string input;
  std::string keys;
};

TEST(KeyDecoder, TurnsBytesIntoKeys) {
  using testsupport::sjis;
  const DecoderCase cases[] = {
      {"ascii", "ab1", "[a][b][1]"},
      {"cr, lf, cr lf once, lf cr twice", "a\rb\nc\r\nd\n\r", "[a]R[b]R[c]R[d]RR"},
      {"cr cr", "\r\r", "RR"},
      {"backspace and delete", "a\x08\x7f", "[a]BB"},
      {"F10", "x\x1b[21~y", "[x][y] F10"},
      {"F12 twice", "\x1b[24~\x1b[24~", " F12x2"},
      {"other CSI swallowed whole", "\x1b[A\x1b[1;5C\x1b[15~\x1b[21;2~z", "[z]"},
      {"SS3 swallowed", "\x1bOPq", "[q]"},
      {"ESC and one character", "\x1bxy", "[y]"},
      {"controls ignored", std::string("\x01\x02\x07\t\x1a", 5) + std::string(1, '\0') + "k", "[k]"},
      {"UTF-8 full-width", "漢ア", "[" + sjis("漢") + "][" + sjis("ア") + "]"},
      {"UTF-8 half-width katakana", "ｱ", "[" + sjis("ｱ") + "]"},
      {"no Shift JIS form: not taken, told", "a😀b€c", "[a]U[b]U[c]"},
      {"invalid UTF-8", "\xff\xc3(\x80z\xe6\xbcq", "[(][z][q]"},
      {"C1 control not taken", "\xc2\x9b" "2J", "[2][J]"},
      {"runaway CSI", "\x1b[1111111111111111111~w", "[w]"},
      {"OSC to BEL, payload and all", "\x1b]0;ab\x07z", "[z]"},
      {"OSC to ESC \\", "\x1b]2;t\x1b\\z", "[z]"},
      {"DCS, APC, PM, SOS", "\x1bPq#1\x1b\\\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\z", "[z]"},
      {"ESC inside a string starts a sequence", "\x1b]0;a\x1b[21~z", "[z] F10"},
      {"CAN cancels a string", "\x1b]0;a\x18z", "[z]"},
  };
  for (const DecoderCase& c : cases) {
      KeyTrap trap;
    Keyboard keyboard{trap};
    int snapshots = 0;
    keyboard.setSnapshotHandler([&] { ++snapshots; });
    KeyDecoder decoder(keyboard);
    decoder.feed(c.input);
    EXPECT_EQ(trace(keyboard, snapshots), c.keys) << c.name;

    // Byte by byte, the same keys.
    KeyTrap trap2;
    Keyboard k2{trap2};
    snapshots = 0;
    k2.setSnapshotHandler([&] { ++snapshots; });
    KeyDecoder d2(k2);
    for (char b : c.input) d2.feed(std::string_view(&b, 1));
    EXPECT_EQ(trace(k2, snapshots), c.keys) << c.name << " (byte by byte)";
  }
}

// F10 again while the first waits to be honoured ends the run at once, as
// the closed window does (exit status 0).
TEST(Keyboard, SecondF10IsAStop) {
  KeyTrap trap;
  Keyboard keyboard{trap};
  keyboard.pressF10();
  EXPECT_TRUE(trap.endKeyMarked());
  EXPECT_FALSE(trap.stopMarked()) << "the first F10 waits for the next record";
  EXPECT_NO_THROW(trap.waitBoundary());
  keyboard.pressF10();
  EXPECT_TRUE(trap.stopMarked());
  EXPECT_EQ(trap.stopSignal(), 0);
  EXPECT_THROW(trap.waitBoundary(), EndRequested) << "the wait for a record ends";
}

TEST(Keyboard, F10IsMarkedNotQueued) {
  KeyTrap trap;
  Keyboard keyboard{trap};
  keyboard.pushCharacter("a");
  keyboard.pressF10();
  keyboard.pressF12();  // no handler: nothing happens
  EXPECT_TRUE(trap.endKeyMarked());
  Key k;
  ASSERT_TRUE(keyboard.pop(k));
  EXPECT_EQ(k.kind, Key::Character);
  EXPECT_FALSE(keyboard.pop(k));
}

TEST(Keyboard, WhileDigitizingKeepsOnlyBackspaceBounded) {
  KeyTrap trap;
  Keyboard keyboard{trap};
  keyboard.pushCharacter("a");
  keyboard.pushBackspace();
  keyboard.pushReturn();
  keyboard.digitizing();  // the characters and RETURNs still queued go
  keyboard.pushCharacter("b");
  for (std::size_t i = 0; i < 3 * Keyboard::kMaxHeld; ++i) keyboard.pushReturn();  // never crowd out a BACKSPACE
  keyboard.pushBackspace();
  EXPECT_EQ(trace(keyboard, 0), "BB");
  for (std::size_t i = 0; i < 3 * Keyboard::kMaxHeld; ++i) keyboard.pushBackspace();
  EXPECT_EQ(trace(keyboard, 0), std::string(Keyboard::kMaxHeld, 'B'));
}

// A pipe's bytes as keys, a chunk per read (a character cut between two
// reads still arrives whole); its end ends the input and gives it up.
TEST(KeyReader, ReadsUntilTheEndOfTheInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  KeyTrap trap;
  Keyboard keyboard{trap};
  KeyReader reader(keyboard, p[0]);
  const std::string kanji = "\xE6\xBC\xA2";  // UTF-8
  ASSERT_EQ(write(p[1], ("a\r" + kanji.substr(0, 1)).data(), 3), 3);
  reader.readOnce();
  ASSERT_EQ(write(p[1], kanji.data() + 1, 2), 2);
  reader.readOnce();
  EXPECT_EQ(trace(keyboard, 0), "[a]R[" + testsupport::sjis("漢") + "]");
  EXPECT_FALSE(keyboard.ended());
  close(p[1]);
  reader.readOnce();
  EXPECT_TRUE(keyboard.ended());
  EXPECT_EQ(reader.fd(), -1);
  close(p[0]);
}

}  // namespace
}  // namespace mirudan::platform
