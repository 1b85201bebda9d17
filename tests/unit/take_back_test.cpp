// BACKSPACE in the digitizing phase: whole runs in one process (the dialogue
// typed, the tablet a scripted port, the files real files in a temporary
// directory), each compared with the same run without what was taken back:
// the DXF and text files at the end and on the disk just before the end, the
// graphics plane and the F12 picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "modes/drawing_view.h"
#include "modes/take_back.h"
#include "output/drawing_output.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/screen/screen_model.h"
#include "devices/screen/snapshot.h"
#include "platform/sheet/sheet_overlay.h"
#include "platform/system/reactor.h"
#include "program/runs.h"
#include "run/run.h"
#include "support/memory_files.h"
#include "support/run_station.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"
#include "texts.h"

namespace mirudan {
namespace {

using testsupport::readFile;
using testsupport::TempDir;

// One step of a session: a record from the tablet, or BACKSPACE.
struct Step {
  float x = 0, y = 0, code = 0;
  bool backspace = false;
};
Step rec(float x, float y, float code) { return {x, y, code, false}; }
const Step BS{0, 0, 0, true};
const Step M4 = rec(0, 0, 4);  // code 4: to the next mode (nothing under way)

// What a run leaves. The picture, the pixels, the strip and the status line
// are taken at the last record, when everything before it has been done; so
// is `onDisk`, the DXF file as a kill at that moment would leave it.
// The map features as a run hands them over: what is added, what is taken
// off again, and what is committed. Each feature is kept with what a drawing
// taken up tells of it (its layer, a chain or a curve and its points, or
// the point's layer), so that a log seeded with an earlier run's features
// takes them up only when the drawing describes exactly those.
class FeatureLog : public platform::FeatureSink {
 public:
  struct Logged {
    std::string text;
    std::string told;  // as the drawing taken up tells it
    Layer layer;
  };
  static std::string told(const Earlier& e) {
    return e.layer == Layer::Points ? "point " + e.pointLayer
                                    : std::string(e.curve ? "curve " : "chain ") + std::to_string(e.vertices);
  }

  explicit FeatureLog(std::vector<Logged> earlier = {}) : pending_(earlier), committed_(std::move(earlier)) {}
  bool takeUp(const std::vector<Earlier>& earlier) override {
    std::vector<std::string> offered, held;
    for (const Earlier& e : earlier) offered.push_back(told(e));
    for (const Logged& l : pending_) held.push_back(l.told);
    tookUp_ = offered == held;
    if (!tookUp_) earlier_ = pending_.size();  // out of take-back's reach
    return tookUp_;
  }
  void add(const Feature& f) override {
    std::string text = std::to_string(static_cast<int>(f.kind)) + " " + f.layer;
    for (const auto& [x, y] : f.points) text += " " + std::to_string(x) + "," + std::to_string(y);
    Earlier e;
    e.layer = layerOf(f.kind);
    e.curve = f.kind == Kind::Curve;
    e.vertices = f.points.size();
    e.pointLayer = f.layer;
    pending_.push_back({text, told(e), e.layer});
  }
  // The last feature of that layer in reach goes.
  void removeLast(Layer layer) override {
    for (std::size_t i = pending_.size(); i-- > earlier_;) {
      if (pending_[i].layer != layer) continue;
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
    ADD_FAILURE() << "a feature taken back that is not in reach";
  }
  void commit() override { committed_ = pending_; }
  const std::vector<Logged>& committed() const { return committed_; }
  bool tookUp() const { return tookUp_; }

 private:
  std::vector<Logged> pending_, committed_;
  std::size_t earlier_ = 0;
  bool tookUp_ = false;
};

struct Outcome {
  std::string dxf, txt, onDisk, picture, status;
  std::vector<FeatureLog::Logged> features;  // the map features committed at the end
  bool featuresTakenUp = false;  // a drawing taken up: its map features in take-back's reach
  std::vector<std::uint8_t> pixels;
  std::vector<platform::SheetOverlay::Line> sheet;  // the sheet window's overlay
  std::string strip[3];  // rows 10 to 12
};

// The steps played in one run on `station`, whose files are in `dir`; a
// drawing taken up when `continuation` is given.
Outcome playOn(testsupport::RunStation& station, const TempDir& dir, const std::vector<Step>& steps,
               const run::Continuation* continuation = nullptr, std::vector<FeatureLog::Logged> earlier = {}) {
  platform::ScreenModel& screen = station.screen;
  platform::Keyboard& keyboard = station.keyboard;

  testsupport::ScriptedPort port;
  std::size_t records = 0;
  for (const Step& s : steps) {
    if (!s.backspace) {
      port.addRecord(s.x, s.y, s.code);
      ++records;
    } else if (records == 0) {
      keyboard.pushBackspace();  // queued behind the answers: before the first record
    } else {
      // Pressed once record `records - 1` has arrived: taken before the next one.
      port.onChunk(records - 1, [&keyboard] { keyboard.pushBackspace(); });
    }
  }
  Outcome out;
  platform::SheetOverlay overlay;
  port.onChunk(records, [&] {
    out.sheet = overlay.lines();
    out.pixels.assign(screen.pixels(), screen.pixels() + platform::ScreenModel::kWidth * platform::ScreenModel::kHeight);
    for (int r = 0; r < 3; ++r) out.strip[r] = screen.rowText(10 + r);
    out.status = screen.status().text();
    out.onDisk = readFile(dir.file("zu.DXF"));
    platform::Result<std::string> shot = platform::saveSnapshot(screen, station.dir.path());
    EXPECT_TRUE(shot) << shot.failure().detail;
    if (!shot) return;
    out.picture = readFile(*shot);
    std::remove(shot->c_str());
  });
  port.markEndKeyAt(records, station.trap);
  port.addRecord(0, 0, 0);

  run::RunPlatform p{station.console, screen, *station.files,
                     [&port] { return std::make_unique<testsupport::LentPort>(port); }, nullptr, nullptr};
  p.overlay = &overlay;
  FeatureLog features(std::move(earlier));
  p.openFeatures = [&features](const std::string&, double) -> platform::FeatureSink* { return &features; };
  run::RunOutcome result = run::runSystem("txt", p, nullptr, continuation);
  out.features = features.committed();
  out.featuresTakenUp = features.tookUp();
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.message.has_value()) << *result.message;
  out.dxf = readFile(dir.file("zu.DXF"));
  out.txt = readFile(dir.file("zu.TXT"));
  return out;
}

Outcome play(const std::vector<Step>& steps) {
  testsupport::RunStation station;
  station.type({station.dir.file("zu"), "100", "5"});
  return playOn(station, station.dir, steps);
}

// Two sittings: `first` in one run, then the drawing taken up in a second
// run (a station of its own) with `second`.
Outcome playContinued(const std::vector<Step>& first, const std::vector<Step>& second) {
  testsupport::RunStation yesterday;
  yesterday.type({yesterday.dir.file("zu"), "100", "5"});
  const Outcome before = playOn(yesterday, yesterday.dir, first);
  std::string refusal;
  std::optional<program::TakenUp> t = program::takeUp(yesterday.dir.file("zu"), refusal);
  EXPECT_TRUE(t.has_value()) << refusal;
  if (!t) return {};
  EXPECT_TRUE(t->continuation.resume.exact);
  testsupport::RunStation today;
  // Today's map features go on after yesterday's.
  return playOn(today, yesterday.dir, second, &t->continuation, before.features);
}

std::vector<std::string> featureTexts(const Outcome& o) {
  std::vector<std::string> texts;
  for (const FeatureLog::Logged& l : o.features) texts.push_back(l.text);
  return texts;
}

// The files, the files on the disk before the end, the drawing on the
// screen and the sheet window's overlay (the text rows differ: the second
// sitting has not shown the first one's read-outs).
void expectSameDrawing(const Outcome& got, const Outcome& want, const std::string& what) {
  EXPECT_EQ(got.dxf, want.dxf) << what;
  EXPECT_EQ(got.txt, want.txt) << what;
  EXPECT_EQ(got.onDisk, want.onDisk) << what;
  EXPECT_TRUE(got.pixels == want.pixels) << what << ": the graphics plane differs";
  ASSERT_EQ(got.sheet.size(), want.sheet.size()) << what << ": the sheet overlay";
  for (std::size_t i = 0; i < got.sheet.size(); ++i) {
    const platform::SheetOverlay::Line& a = got.sheet[i];
    const platform::SheetOverlay::Line& b = want.sheet[i];
    EXPECT_TRUE(a.from.x == b.from.x && a.from.y == b.from.y && a.to.x == b.to.x && a.to.y == b.to.y &&
                a.colour == b.colour && a.shape == b.shape)
        << what << ": sheet overlay line " << i;
  }
}

void expectSame(const Outcome& got, const Outcome& want, const std::string& what) {
  EXPECT_EQ(got.dxf, want.dxf) << what;
  // The map features too are those of the run without the element.
  EXPECT_EQ(featureTexts(got), featureTexts(want)) << what;
  EXPECT_EQ(got.txt, want.txt) << what;
  EXPECT_EQ(got.onDisk, want.onDisk) << what;
  EXPECT_TRUE(got.pixels == want.pixels) << what << ": the graphics plane differs";
  for (int r = 0; r < 3; ++r) EXPECT_EQ(got.strip[r], want.strip[r]) << what << ": row " << 10 + r;
  EXPECT_TRUE(got.picture == want.picture) << what << ": the F12 picture differs";
  // The sheet window's overlay holds the same lines, in the same order.
  ASSERT_EQ(got.sheet.size(), want.sheet.size()) << what << ": the sheet overlay";
  for (std::size_t i = 0; i < got.sheet.size(); ++i) {
    const platform::SheetOverlay::Line& a = got.sheet[i];
    const platform::SheetOverlay::Line& b = want.sheet[i];
    EXPECT_TRUE(a.from.x == b.from.x && a.from.y == b.from.y && a.to.x == b.to.x && a.to.y == b.to.y &&
                a.colour == b.colour && a.shape == b.shape)
        << what << ": sheet overlay line " << i;
  }
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Elements used below (scale 1/100, tablet units).
const std::vector<Step> kOpen = {rec(1000, 1000, 1), rec(3000, 1000, 1), rec(3000, 3000, 2)};
// Closed, crossing kOpen's segments.
const std::vector<Step> kClosed = {rec(2000, 500, 1), rec(2000, 2500, 1), rec(4000, 2000, 3)};
// A curve: trigger, first stream record (code `first`), vertices 100 units
// apart (kept at interval 5), end of the stream.
std::vector<Step> curve(float first, float step = 100, float y = 2000) {
  std::vector<Step> s = {rec(0, 0, 1), rec(1000, y, first)};
  for (int i = 1; i <= 5; ++i) {
    const float k = static_cast<float>(i);
    s.push_back(rec(1000 + step * k, y + step * 0.3f * static_cast<float>(i % 2), 1));
  }
  s.push_back(rec(0, 0, 0));
  return s;
}

TEST(TakeBack, SessionsAreThoseWithoutTheElement) {
  std::vector<Step> curveTraced = curve(1);
  // BACKSPACE during the curve: taken when it has ended.
  std::vector<Step> pressedWhileTracing = curveTraced;
  pressedWhileTracing.insert(pressedWhileTracing.begin() + 3, BS);

  struct Case {
    const char* what;
    std::vector<Step> with, without;
  } cases[] = {
      {"an open chain", kOpen + std::vector<Step>{BS}, {}},
      {"a closed chain over another one, which comes back whole", kOpen + kClosed + std::vector<Step>{BS}, kOpen},
      {"the last point of two",
       kOpen + std::vector<Step>{M4, rec(1500, 1500, 1), rec(2500, 2500, 2), BS},
       kOpen + std::vector<Step>{M4, rec(1500, 1500, 1)}},
      {"a curve", std::vector<Step>{M4, M4} + curveTraced + std::vector<Step>{BS}, {M4, M4}},
      {"a curve, BACKSPACE while tracing", std::vector<Step>{M4, M4} + pressedWhileTracing, {M4, M4}},
      {"outline, point and curve, three times",
       kClosed + std::vector<Step>{M4, rec(1500, 1500, 1), M4} + curveTraced + std::vector<Step>{BS, BS, BS},
       {M4, M4}},
      {"a point from curve mode", std::vector<Step>{M4, rec(1500, 1500, 1), M4, BS}, {M4, M4}},
      {"the last point of a chain, then the chain goes on",
       {rec(1000, 1000, 1), rec(2000, 1000, 1), rec(2000, 3000, 1), BS, rec(3000, 2000, 1), rec(3500, 500, 2)},
       {rec(1000, 1000, 1), rec(2000, 1000, 1), rec(3000, 2000, 1), rec(3500, 500, 2)}},
      // The layer a point with an unexpected code keeps is the one before
      // the point taken back.
      {"the layer of the point taken back",
       {M4, rec(1500, 1500, 2), BS, rec(2500, 2500, 5)},
       {M4, rec(2500, 2500, 5)}},
      // The next curve keeps the multiplier from before the curve taken back
      // (0: every move is kept; 0.5 would drop these 10-unit steps).
      {"the multiplier of the curve taken back",
       std::vector<Step>{M4, M4} + curve(2) + std::vector<Step>{BS} + curve(5, 10, 3000),
       std::vector<Step>{M4, M4} + curve(5, 10, 3000)},
      {"BACKSPACE at the start does nothing", std::vector<Step>{BS} + kOpen, kOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectSame(play(c.with), play(c.without), c.what);
  }
}

// A drawing taken up: its elements are on the screen and in take-back's
// reach as if digitized in the same run, and the values they left carry
// on, so two sittings give the files, the screen and the overlay of one.
TEST(TakeBack, ReachesIntoTheDrawingTakenUp) {
  const std::vector<Step> pointAndCurve =
      std::vector<Step>{M4, rec(1500, 1500, 2), M4} + curve(2) + std::vector<Step>{M4};
  struct Case {
    const char* what;
    std::vector<Step> first, second;
  } cases[] = {
      {"nothing taken back", kOpen + pointAndCurve, kClosed},
      {"the last element of yesterday", kOpen + kClosed, {BS}},
      {"yesterday's two elements, then a new one", kOpen + kClosed, std::vector<Step>{BS, BS} + kOpen},
      {"today's and yesterday's", kOpen + kClosed, kOpen + std::vector<Step>{BS, BS, BS}},
      {"more than there is", kOpen, {BS, BS}},
      // The curve taken back puts back the multiplier it changed, and the
      // point's layer carries into an unexpected code.
      {"a curve of yesterday, then the next curve", kOpen + pointAndCurve,
       std::vector<Step>{BS, M4, M4} + curve(5, 10, 3000) + std::vector<Step>{M4, M4, rec(2500, 2500, 5)}},
      {"a chain's point of today, then yesterday's outline", kClosed,
       {rec(1000, 1000, 1), rec(2000, 1000, 1), BS, BS, BS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome continued = playContinued(c.first, c.second);
    expectSameDrawing(continued, play(c.first + c.second), c.what);
    // The drawing tells the map features its elements were given, and
    // take-back reaches them: they are those of one run too.
    EXPECT_TRUE(continued.featuresTakenUp) << c.what;
    EXPECT_EQ(featureTexts(continued), featureTexts(play(c.first + c.second))) << c.what;
  }
}

TEST(TakeBack, StatusLineSaysWhatWasTakenBack) {
  const Texts& t = texts();
  struct Case {
    std::vector<Step> steps;
    std::string said;
  } cases[] = {
      {kClosed + std::vector<Step>{BS}, "LINE" + t.times + "3" + t.taken_back},
      {std::vector<Step>{M4, rec(1, 1, 1), BS}, "POINT" + t.times + "1" + t.taken_back},
      {std::vector<Step>{M4, M4} + curve(1) + std::vector<Step>{BS},
       "LINE" + t.times + "5" + t.and_also + "POINT" + t.times + "6" + t.taken_back},
      {{rec(1, 1, 1), rec(2, 2, 1), BS}, t.point_taken_back},
      {{BS}, t.nothing_to_take_back},
      {kOpen + std::vector<Step>{BS, BS}, t.nothing_to_take_back},
  };
  for (const Case& c : cases) {
    const std::string status = play(c.steps).status;
    EXPECT_NE(status.find(c.said), std::string::npos) << status;
  }
}

TEST(TakeBack, ChainPointByPointToEmpty) {
  const std::vector<Step> chain = {rec(1000, 1000, 1), rec(2000, 1000, 1), rec(2000, 3000, 1)};
  const Outcome none = play({});
  // Each BACKSPACE takes the last point and its green segment; the read-out
  // shows the point that is last now.
  Outcome two = play(chain + std::vector<Step>{BS});
  EXPECT_TRUE(two.pixels == play({chain[0], chain[1]}).pixels);
  EXPECT_EQ(two.strip[0], play(chain).strip[0]) << "the status word stays";
  EXPECT_EQ(two.strip[1].substr(0, 10), "X =  20000");
  EXPECT_EQ(two.strip[2].substr(0, 10), "Y =  10000");
  // Down to empty: nothing of the chain is left on the screen or in the
  // files, and the read-out is left as it was.
  Outcome empty = play(chain + std::vector<Step>{BS, BS, BS});
  EXPECT_TRUE(empty.pixels == none.pixels);
  EXPECT_EQ(empty.dxf, none.dxf);
  EXPECT_EQ(empty.txt, none.txt);
  EXPECT_EQ(empty.strip[1].substr(0, 10), "X =  10000");
  // The next point starts a new chain: no segment to the old first point.
  expectSame(play(chain + std::vector<Step>{BS, BS, BS} + kOpen), play(kOpen), "a new chain after");
}

TEST(TakeBack, HundredFiftyElementsTakenBackTheFirstFiftyStay) {
  std::vector<Step> points{M4}, firstFifty{M4};
  for (int i = 0; i < 200; ++i) {
    // A grid of crosses that overlap their neighbours.
    const Step p = rec(static_cast<float>(500 + (i % 20) * 100), static_cast<float>(500 + (i / 20) * 100), 1);
    points.push_back(p);
    if (i < 50) firstFifty.push_back(p);
  }
  std::vector<Step> taken = points;
  for (int i = 0; i < 150; ++i) taken.push_back(BS);
  expectSame(play(taken), play(firstFifty), "150 of 200 points taken back");
}

// The history's bounds, with small ones: what falls out of it is painted into
// the picture and stays; BACKSPACE then says that nothing older can go.
class Bounded : public ::testing::Test {
 protected:
  struct Rig {
    testsupport::MemoryFileSystem files;
    output::DrawingOutput output{files};
    platform::ScreenModel screen;
    platform::KeyTrap trap;
    platform::Keyboard keyboard{trap};
    platform::Reactor reactor{trap};
    platform::Console console{screen, keyboard, reactor};
    modes::DrawingView view{console, screen};
    output::EntityValues values;
    modes::TakeBack history;

    Rig(std::size_t elements, std::size_t lines) : history(output, screen, values, elements, lines) {
      output.open("ZU", true, 100);
      view.drawFrame();
      view.setRecorder(&history);
    }
    // An element of `n` blue segments fanning out from (200, 100), each with
    // its LINE record; the elements cross one another.
    void element(int k, int n) {
      history.begin();
      for (int i = 0; i < n; ++i) {
        const float x = 200.0f + 40.0f * static_cast<float>(k), y = 300.0f + 10.0f * static_cast<float>(i);
        view.segment({200, 100}, {x, y}, modes::DrawingView::kBlue);
        output.text()->record(1, 2, x, y);
        output.dxf().line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 200, .y1 = 100, .x2 = x, .y2 = y});
      }
      history.finish({static_cast<std::uint64_t>(n), 0});
    }
    std::vector<std::uint8_t> pixels() const {
      return {screen.pixels(), screen.pixels() + platform::ScreenModel::kWidth * platform::ScreenModel::kHeight};
    }
  };

  static void expectSame(Rig& a, Rig& b) {
    EXPECT_EQ(a.files.contents("ZU.DXF"), b.files.contents("ZU.DXF"));
    EXPECT_EQ(a.files.contents("ZU.TXT"), b.files.contents("ZU.TXT"));
    EXPECT_TRUE(a.pixels() == b.pixels());
  }
};

TEST_F(Bounded, ElementsBeyondTheHistoryStay) {
  Rig rig(3, 1000), two(3, 1000);
  for (int k = 0; k < 5; ++k) rig.element(k, 2);
  for (int k = 0; k < 2; ++k) two.element(k, 2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.history.takeBackElement());
  EXPECT_FALSE(rig.history.takeBackElement());
  EXPECT_NE(rig.screen.status().text().find(texts().beyond_take_back), std::string::npos);
  expectSame(rig, two);
}

TEST_F(Bounded, LinesBeyondTheHistoryStay) {
  // Four lines at most: the second element pushes the first out.
  Rig rig(100, 4), one(100, 4);
  rig.element(0, 3);
  rig.element(1, 3);
  one.element(0, 3);
  EXPECT_EQ(rig.history.elements(), 1u);
  EXPECT_TRUE(rig.history.takeBackElement());
  EXPECT_FALSE(rig.history.takeBackElement());
  expectSame(rig, one);

  // An element that alone draws more than the history holds stays, and so
  // does everything before it.
  Rig big(100, 4), same(100, 4);
  big.element(0, 2);
  big.element(1, 5);
  same.element(0, 2);
  same.element(1, 5);
  EXPECT_EQ(big.history.lines(), 0u);
  EXPECT_FALSE(big.history.takeBackElement());
  expectSame(big, same);
  // The next one can be taken back again, leaving both.
  big.element(2, 2);
  EXPECT_TRUE(big.history.takeBackElement());
  expectSame(big, same);
}

}  // namespace
}  // namespace mirudan
