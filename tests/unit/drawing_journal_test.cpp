// The drawing's settings file: what the journal writes reads back bit for
// bit, a last line cut short is dropped, take-backs remove their elements,
// and the elements are cut back to what the drawing's files hold.
#include "modes/drawing_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace mirudan::modes {
namespace {

output::OutputMark markAt(std::uint64_t dxf, std::uint64_t text, std::uint64_t lines) {
  output::OutputMark m;
  m.dxf = dxf;
  m.text = text;
  m.entities.lines = lines;
  m.textRecords = lines;
  return m;
}

CarriedState stateWith(float x2, float m) {
  CarriedState s;
  s.values.colour = 1;
  s.values.x2 = x2;
  s.sampler.m = m;
  s.sampler.dx = -0.1f;  // a value without a short decimal form
  return s;
}

// Three elements (the second taken back and digitized again), ending at
// DXF bytes 100, 200, 300.
std::string journalOfThree() {
  std::string text;
  RunSettings settings;
  settings.scale = 0.3f;
  settings.interval = 2.5f;
  settings.textFile = true;
  text += journalStart(settings, "", nullptr) + journalStartMark(markAt(50, 0, 0));
  DrawingJournal j([&text](std::string_view l) { text += l; });
  j.segment({1.25f, 2.5f}, {3.75f, 5}, 1, DrawingView::Stroke::Segment);
  j.finished(false, {1, 0}, CarriedState{}, markAt(100, 10, 1), stateWith(7.1f, 0));
  j.finished(true, {1, 1}, stateWith(7.1f, 0.5f), markAt(200, 20, 2), stateWith(8, 0.5f));
  j.cut(markAt(100, 10, 1), stateWith(7.1f, 0.5f));
  j.finished(true, {1, 1}, stateWith(7.1f, 0.5f), markAt(210, 20, 2), stateWith(9, 1.5f));
  j.segment({0, 0}, {1, 1}, 4, DrawingView::Stroke::Segment);
  j.segment({2, 2}, {3, 3}, 7, DrawingView::Stroke::CrossArm);
  j.dropLast();
  j.finished(false, {0, 1}, stateWith(9, 1.5f), markAt(300, 30, 2), stateWith(10, 1.5f));
  j.state(markAt(300, 30, 2), stateWith(10, 0.25f));
  return text;
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DrawingJournal, ReadsBackWhatItWrote) {
  std::string why;
  std::optional<DrawingJournalContents> c = readJournal(journalOfThree(), why);
  ASSERT_TRUE(c) << why;
  EXPECT_TRUE(sameFloat(c->settings.scale, 0.3f));
  EXPECT_TRUE(c->settings.textFile);
  EXPECT_EQ(c->start.dxf, 50u);
  ASSERT_EQ(c->entries.size(), 3u) << "the element taken back is gone";
  EXPECT_EQ(c->entries[1].end.dxf, 210u);
  // The element after the take-back starts from the values it put back.
  EXPECT_TRUE(sameFloat(c->entries[1].before.sampler.m, 0.5f));
  EXPECT_TRUE(sameFloat(c->entries[1].before.sampler.dx, -0.1f));
  ASSERT_EQ(c->entries[0].segments.size(), 1u);
  EXPECT_TRUE(sameFloat(c->entries[0].segments[0].from.x, 1.25f));
  ASSERT_EQ(c->entries[2].segments.size(), 1u) << "the line taken back is gone";
  EXPECT_EQ(c->entries[2].segments[0].colour, 4);
  // The whole drawing: the values at the end of the run.
  ResumePoint p = resumePoint(*c, markAt(300, 30, 2));
  EXPECT_TRUE(p.exact);
  EXPECT_EQ(p.entries.size(), 3u);
  EXPECT_TRUE(sameFloat(p.state.sampler.m, 0.25f));
}

// A curve far longer than the chunk the journal holds: its lines go out as
// they are drawn, and read back as the one element they are, with a line
// taken back across a chunk's end.
TEST(DrawingJournal, AnElementOfManyLinesIsNeverHeldWhole) {
  std::string text;
  RunSettings settings;
  settings.scale = 1;
  text += journalStart(settings, "", nullptr) + journalStartMark(markAt(50, 0, 0));
  std::size_t largestWrite = 0;
  DrawingJournal j([&](std::string_view l) {
    text += l;
    largestWrite = std::max(largestWrite, l.size());
  });
  const std::size_t n = 3 * 4096 + 10;
  for (std::size_t i = 0; i < 4096; ++i) j.segment({float(i), 0}, {float(i + 1), 0}, 1, DrawingView::Stroke::Segment);
  j.dropLast();  // the last line of the first chunk, which is out already
  for (std::size_t i = 4095; i < n; ++i) j.segment({float(i), 0}, {float(i + 1), 0}, 1, DrawingView::Stroke::Segment);
  j.finished(true, {n, n + 1}, CarriedState{}, markAt(100, 10, n), stateWith(1, 1));
  EXPECT_LT(largestWrite, 4200u * 40) << "a write holds at most a chunk's lines";
  std::string why;
  std::optional<DrawingJournalContents> c = readJournal(text, why);
  ASSERT_TRUE(c) << why;
  ASSERT_EQ(c->entries.size(), 1u);
  const std::vector<JournalSegment>& got = c->entries[0].segments;
  ASSERT_EQ(got.size(), n);
  for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(sameFloat(got[i].from.x, float(i))) << i;
}

TEST(DrawingJournal, CutBackToTheFiles) {
  std::string why;
  std::optional<DrawingJournalContents> c = readJournal(journalOfThree(), why);
  ASSERT_TRUE(c) << why;
  struct Case {
    const char* what;
    output::OutputMark files;
    std::size_t entries;
    bool exact;
    float x2;  // of the values to go on from
  } cases[] = {
      {"at an element's end", markAt(210, 20, 2), 2, true, 9},
      {"inside an element", markAt(250, 25, 2), 2, false, 9},
      {"at the header", markAt(50, 0, 0), 0, true, 0},
      {"the text file shorter", markAt(300, 20, 2), 2, false, 9},
  };
  for (const Case& k : cases) {
    ResumePoint p = resumePoint(*c, k.files);
    EXPECT_EQ(p.entries.size(), k.entries) << k.what;
    EXPECT_EQ(p.exact, k.exact) << k.what;
    EXPECT_TRUE(sameFloat(p.state.values.x2, k.x2)) << k.what << ": " << p.state.values.x2;
  }
}

TEST(DrawingJournal, LastLineCutShortAndForeignFiles) {
  std::string text = journalOfThree();
  // A killed run: the last line without its end is dropped.
  std::string why;
  std::optional<DrawingJournalContents> cut = readJournal(text.substr(0, text.size() - 5), why);
  ASSERT_TRUE(cut) << why;
  EXPECT_FALSE(cut->finalState) << "the state line was cut short";
  EXPECT_EQ(cut->entries.size(), 3u);
  // Not a settings file of this station.
  EXPECT_FALSE(readJournal("[settings]\nscale=50\n", why));
  EXPECT_FALSE(readJournal("mirudan drawing 1\ninterval 5\n", why)) << "no scale";
  EXPECT_FALSE(readJournal("mirudan drawing 1\nscale fifty\n", why));
}

}  // namespace
}  // namespace mirudan::modes
