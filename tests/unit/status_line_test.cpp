// The status line's row: what it shows, in which order, and how a row that
// is too long is shortened.
#include "sjis.h"
#include "platform/screen/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "texts.h"

namespace mirudan::platform {
namespace {

std::string utf8(const std::string& sjis) {
  std::string out;
  EXPECT_TRUE(sjis::toUtf8(sjis, out));
  return out;
}

std::string toSjis(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(sjis::fromUtf8(utf8, out));
  return out;
}

TEST(StatusLine, PartsInOrder) {
  StatusLine s;
  EXPECT_EQ(s.text(), "");  // no counts before a drawing has them
  s.setCounts({0, 0});
  EXPECT_EQ(s.text(), "LINE 0 POINT 0");
  s.setRun("work", 200, 2.5f);
  s.setMode(3);
  s.setCounts({12, 3});
  s.setPointer(1234.0f, -56.0f);
  EXPECT_EQ(utf8(s.text()), "work 1/200 2.5mm 曲線 LINE 12 POINT 3 X=1234 Y=-56");
  s.setEvent(texts().event_end_waits);
  s.setPointer(std::nullopt, std::nullopt);
  EXPECT_EQ(utf8(s.text()), "work 1/200 2.5mm 曲線 LINE 12 POINT 3 F10: 次のﾀﾌﾞﾚｯﾄ入力で終了します");
  s.clearEvent();
  EXPECT_EQ(utf8(s.text()), "work 1/200 2.5mm 曲線 LINE 12 POINT 3");
}

TEST(StatusLine, TooLongRowsDropTheLeastNeededFirstAndNeverHalveACharacter) {
  StatusLine s;
  s.setRun("work", 200, 5);
  s.setMode(1);
  s.setCounts({1, 2});
  s.setPointer(100.0f, 200.0f);
  s.setSource("pen-tablet-with-a-long-name");
  s.setEvent(toSjis("保存できません mirudan-001.png: No space left"));
  // Source, interval and pointer go; name, scale, mode, counts and the event stay.
  EXPECT_EQ(utf8(s.text()), "work 1/200 線分 LINE 1 POINT 2 保存できません mirudan-001.png: No space left");
  EXPECT_LE(s.text().size(), StatusLine::kColumns);

  // A long name gives up its beginning, at a character boundary, so that
  // the counts and the event stay whole.
  StatusLine n;
  std::string name = "/";
  for (int i = 0; i < 41; ++i) name += toSjis("図");  // 83 columns
  n.setRun(name, 1, 5);
  n.setCounts({0, 0});
  n.setEvent(toSjis("F10: 次のﾀﾌﾞﾚｯﾄ入力で終了します"));
  const std::string row = n.text();
  EXPECT_LE(row.size(), StatusLine::kColumns);
  EXPECT_EQ(row.substr(0, 4), ".." + toSjis("図"));
  EXPECT_EQ(utf8(row.substr(row.find(' '))), " LINE 0 POINT 0 F10: 次のﾀﾌﾞﾚｯﾄ入力で終了します");
}

TEST(StatusLine, VersionGrowsOnlyWithAChange) {
  StatusLine s;
  s.setCounts({0, 0});
  const auto v0 = s.version();
  s.setCounts({0, 0});
  s.setMode(0);
  s.clearEvent();
  EXPECT_EQ(s.version(), v0);
  s.setCounts({1, 0});
  EXPECT_GT(s.version(), v0);
}

}  // namespace
}  // namespace mirudan::platform
