// The sheet window's pieces without a window: the view's zoom and pan, the
// levels a sheet is drawn from (in memory and in the cache), and the tiles
// painted through the view.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/scan/sheet_levels.h"
#include "support/memory_sheet.h"
#include "support/temp_dir.h"
#ifdef MIRUDAN_HAVE_WINDOW
#include "devices/port/virtual_tablet.h"
#include "devices/window/sheet_tiles.h"
#include "devices/window/sheet_view.h"
#include "platform/system/key_trap.h"
#include "platform/system/reactor.h"
#include "program/sheet_station.h"
#endif

namespace mirudan {
namespace {

using platform::PixelWindow;
using platform::SheetLevels;
using testsupport::MemorySheet;

// A sheet whose grey level tells where a pixel is.
MemorySheet patterned(std::int64_t w, std::int64_t h) {
  MemorySheet s(w, h, 300);
  for (std::int64_t r = 0; r < h; ++r) {
    for (std::int64_t c = 0; c < w; ++c) s.set(c, r, static_cast<std::uint8_t>((c * 7 + r * 13) % 251));
  }
  return s;
}

// The mean of the pixels of level 0 a pixel of level k covers, rounded as
// two-by-two means of means are (each step to the nearest).
std::vector<std::uint8_t> expectedLevel(const MemorySheet& s, int k) {
  std::int64_t w = s.width(), h = s.height();
  std::vector<std::uint8_t> cur(static_cast<std::size_t>(w * h));
  for (std::int64_t r = 0; r < h; ++r) {
    for (std::int64_t c = 0; c < w; ++c) cur[r * w + c] = s.at(c, r);
  }
  for (int i = 0; i < k; ++i) {
    const std::int64_t ow = (w + 1) / 2, oh = (h + 1) / 2;
    std::vector<std::uint8_t> next(static_cast<std::size_t>(ow * oh));
    for (std::int64_t r = 0; r < oh; ++r) {
      for (std::int64_t c = 0; c < ow; ++c) {
        unsigned sum = 0, n = 0;
        for (std::int64_t dr = 0; dr < 2; ++dr) {
          for (std::int64_t dc = 0; dc < 2; ++dc) {
            const std::int64_t rr = std::min(2 * r + dr, h - 1), cc = std::min(2 * c + dc, w - 1);
            sum += cur[rr * w + cc];
            ++n;
          }
        }
        next[r * ow + c] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
    }
    cur.swap(next);
    w = ow;
    h = oh;
  }
  return cur;
}

void expectLevelsMatch(SheetLevels& levels, const MemorySheet& s) {
  ASSERT_EQ(levels.count(), platform::levelCount(s.width(), s.height()));
  for (int k = 0; k < levels.count(); ++k) {
    SCOPED_TRACE("level " + std::to_string(k));
    const std::int64_t w = levels.levelWidth(k), h = levels.levelHeight(k);
    std::vector<std::uint8_t> got(static_cast<std::size_t>(w * h));
    levels.read(k, {0, 0, w, h}, got);
    const std::vector<std::uint8_t> want = expectedLevel(s, k);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
  // A window inside a level reads the same pixels as the whole level.
  const int k = levels.count() > 1 ? 1 : 0;
  const std::int64_t lw = levels.levelWidth(k);
  std::vector<std::uint8_t> all(static_cast<std::size_t>(lw * levels.levelHeight(k)));
  levels.read(k, {0, 0, lw, levels.levelHeight(k)}, all);
  std::vector<std::uint8_t> part(6);
  levels.read(k, {3, 2, 3, 2}, part);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(part[r * 3 + c], all[(2 + r) * lw + 3 + c]);
  }
}

TEST(SheetLevels, LevelSizesAndCount) {
  EXPECT_EQ(SheetLevels::reduced(19866, 0), 19866);
  EXPECT_EQ(SheetLevels::reduced(19866, 1), 9933);
  EXPECT_EQ(SheetLevels::reduced(28087, 1), 14044);
  EXPECT_EQ(SheetLevels::reduced(28087, 6), 439);
  // A0 at 600 dpi: reduced six times, the last level within 512 pixels.
  EXPECT_EQ(platform::levelCount(19866, 28087), 7);
  EXPECT_EQ(platform::levelCount(512, 300), 1);
  EXPECT_EQ(platform::levelCount(513, 1), 2);
}

TEST(SheetLevels, InMemoryAreMeansOfTheScan) {
  // Odd sizes: the last column and row of each level cover what is left.
  MemorySheet s = patterned(1203, 777);
  std::string note;
  platform::LevelsPlan plan;  // in memory
  std::unique_ptr<SheetLevels> levels = platform::openLevels(s, plan, nullptr, note);
  ASSERT_TRUE(levels);
  EXPECT_TRUE(note.empty());
  expectLevelsMatch(*levels, s);
}

TEST(SheetLevels, CacheIsBuiltOnceAndReadBack) {
  testsupport::TempDir dir;
  const std::string scan = dir.file("scan.png");  // named for its key only: the sheet is in memory
  std::FILE* f = std::fopen(scan.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not read", f);
  std::fclose(f);
  MemorySheet s = patterned(1100, 1700);
  platform::LevelsPlan plan = platform::planLevels(s, scan, dir.file("cache"), 1000);
  ASSERT_EQ(plan.source, platform::LevelsSource::Cache);
  EXPECT_FALSE(plan.built);
  EXPECT_TRUE(plan.full) << "not a tiled TIFF: the scan itself is kept too";

  std::vector<double> told;
  std::string note;
  std::unique_ptr<SheetLevels> levels =
      platform::openLevels(s, plan, [&told](double done) { told.push_back(done); return true; }, note);
  ASSERT_TRUE(levels);
  EXPECT_TRUE(note.empty()) << note;
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 1.0);
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i], told[i - 1]);
  const int readsWhileBuilding = s.greyReads();
  expectLevelsMatch(*levels, s);
  EXPECT_EQ(s.greyReads(), readsWhileBuilding) << "the cache answers, not the scan";

  // The next opening finds the levels built and reads nothing of the scan.
  platform::LevelsPlan again = platform::planLevels(s, scan, dir.file("cache"), 1000);
  EXPECT_TRUE(again.built);
  EXPECT_EQ(again.folder, plan.folder);
  told.clear();
  levels = platform::openLevels(s, again, [&told](double done) { told.push_back(done); return true; }, note);
  ASSERT_TRUE(levels);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(s.greyReads(), readsWhileBuilding);
  expectLevelsMatch(*levels, s);

  // A changed scan gets levels of its own.
  f = std::fopen(scan.c_str(), "a");
  std::fputs(" changed", f);
  std::fclose(f);
  EXPECT_NE(platform::planLevels(s, scan, dir.file("cache"), 1000).folder, plan.folder);
}

TEST(SheetLevels, StoppedBuildLeavesNothing) {
  testsupport::TempDir dir;
  const std::string scan = dir.file("scan.png");
  std::FILE* f = std::fopen(scan.c_str(), "w");
  std::fclose(f);
  MemorySheet s = patterned(900, 1400);
  platform::LevelsPlan plan = platform::planLevels(s, scan, dir.file("cache"), 1000);
  std::string note;
  std::unique_ptr<SheetLevels> levels = platform::openLevels(s, plan, [](double done) { return done < 0.3; }, note);
  EXPECT_FALSE(levels);
  EXPECT_FALSE(platform::planLevels(s, scan, dir.file("cache"), 1000).built);
  struct stat st {};
  EXPECT_NE(::stat((plan.folder + "/level-0.tif").c_str(), &st), 0);
}

// What a levels folder holds on the disk, as the cache counts it.
std::int64_t bytesIn(const std::string& folder) {
  std::int64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0) bytes += static_cast<std::int64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

// A folder of levels in the cache `root`: `bytes` of a level file, the
// complete mark when `complete`, both `age` seconds old.
std::string keptLevels(const std::string& root, const std::string& name, std::size_t bytes, long age,
                       bool complete) {
  const std::string folder = root + "/" + name;
  std::filesystem::create_directories(folder);
  testsupport::writeFile(folder + "/level-1.tif", std::string(bytes, 'x'));
  struct timespec then[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
  if (complete) {
    testsupport::writeFile(folder + "/complete", "");
    ::utimensat(AT_FDCWD, (folder + "/complete").c_str(), then, 0);
  }
  ::utimensat(AT_FDCWD, folder.c_str(), then, 0);
  return folder;
}

// After a build the cache is brought within its bound: the scans shown
// least recently lose their levels first, a build that never finished goes
// once it is an hour old, and nothing that is not the cache's own is
// touched (another name, a link to a folder elsewhere).
TEST(SheetLevels, CacheIsKeptWithinItsBound) {
  testsupport::TempDir dir;
  const std::string scan = dir.file("scan.png");
  testsupport::writeFile(scan, "");
  MemorySheet s = patterned(1100, 1700);
  std::string note;
  // The size of the new levels, from a build in a cache of its own.
  platform::LevelsPlan probe = platform::planLevels(s, scan, dir.file("probe"), 1000);
  ASSERT_TRUE(platform::openLevels(s, probe, nullptr, note)) << note;
  const std::int64_t built = bytesIn(probe.folder);

  const std::string root = dir.file("cache");
  constexpr std::size_t kOld = 1 << 20;
  const std::string oldest = keptLevels(root, "levels-00000000000000a1", kOld, 3 * 86400, true);
  const std::string older = keptLevels(root, "levels-00000000000000a2", kOld, 2 * 86400, true);
  const std::string recent = keptLevels(root, "levels-00000000000000a3", kOld, 600, true);
  const std::string unfinished = keptLevels(root, "levels-00000000000000a4", 4096, 7200, false);
  const std::string building = keptLevels(root, "levels-00000000000000a5", 4096, 60, false);
  const std::string foreign = keptLevels(root, "levels-of-another-kind", kOld, 9 * 86400, true);
  const std::string elsewhere = keptLevels(dir.path(), "elsewhere", kOld, 9 * 86400, true);
  std::filesystem::create_directory_symlink(elsewhere, root + "/levels-00000000000000a6");
  const std::int64_t oldBytes = bytesIn(oldest);

  platform::LevelsPlan plan = platform::planLevels(s, scan, root, 1000);
  // Room for the new levels, two of the old ones and the young build.
  plan.cacheBytes = built + 2 * oldBytes + oldBytes / 2;
  ASSERT_TRUE(platform::openLevels(s, plan, nullptr, note)) << note;
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::exists(plan.folder + "/complete"));
  EXPECT_FALSE(fs::exists(oldest)) << "shown least recently";
  EXPECT_FALSE(fs::exists(unfinished)) << "an old build that never finished";
  for (const std::string& stays : {older, recent, building, foreign, elsewhere + "/level-1.tif"}) {
    EXPECT_TRUE(fs::exists(stays)) << stays;
  }

  // Showing a scan again marks its levels as used: the next trim takes the
  // other one.
  platform::LevelsPlan again = platform::planLevels(s, scan, root, 1000);
  ASSERT_TRUE(again.built);
  ASSERT_TRUE(platform::openLevels(s, again, nullptr, note));
  struct stat mark {};
  ASSERT_EQ(::stat((plan.folder + "/complete").c_str(), &mark), 0);
  EXPECT_GT(mark.st_mtime, std::time(nullptr) - 60);
}

TEST(SheetLevels, UnwritableCacheReadsInPlace) {
  testsupport::TempDir dir;
  const std::string scan = dir.file("scan.png");
  std::FILE* f = std::fopen(scan.c_str(), "w");
  std::fclose(f);
  // The cache's place is a file, so no folder can be made there.
  f = std::fopen(dir.file("cache").c_str(), "w");
  std::fclose(f);
  MemorySheet s = patterned(700, 1300);
  platform::LevelsPlan plan = platform::planLevels(s, scan, dir.file("cache"), 1000);
  std::string note;
  std::unique_ptr<SheetLevels> levels = platform::openLevels(s, plan, nullptr, note);
  ASSERT_TRUE(levels);
  EXPECT_NE(note.find("read in place"), std::string::npos) << note;
  std::vector<std::uint8_t> px(4);
  levels->read(0, {10, 20, 2, 2}, px);
  EXPECT_EQ(px[0], s.at(10, 20));
  EXPECT_EQ(px[3], s.at(11, 21));
}

#ifdef MIRUDAN_HAVE_WINDOW

using platform::SheetView;

TEST(SheetView, FitCentresTheWholeSheet) {
  SheetView v;
  v.setSheet(2480, 3508);  // A4 at 300 dpi
  v.setWindow(1920, 1060);
  EXPECT_DOUBLE_EQ(v.scale(), 1060.0 / 3508);
  EXPECT_TRUE(v.fitted());
  EXPECT_NEAR(v.windowY(0), 0, 1e-9);
  EXPECT_NEAR(v.windowY(3508), 1060, 1e-9);
  EXPECT_NEAR(v.windowX(1240), 960, 1e-9) << "centred across";
  // A tiny sheet is not blown up past 16 screen pixels a scan pixel.
  v.setSheet(10, 10);
  EXPECT_EQ(v.scale(), SheetView::kMaxScale);
}

TEST(SheetView, ZoomKeepsThePointUnderThePointer) {
  struct Case {
    const char* what;
    double factor, x, y;
  } cases[] = {
      {"in at a corner", 4, 100, 80},
      {"in at the middle", 2, 960, 530},
      {"a wheel notch", std::sqrt(2.0), 1500, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetView v;
    v.setSheet(19866, 28087);
    v.setWindow(1920, 1060);
    v.zoomAt(8, 960, 530);  // somewhere inside first, away from the edges
    const double u = v.scanU(c.x), w = v.scanV(c.y), before = v.scale();
    v.zoomAt(c.factor, c.x, c.y);
    EXPECT_NEAR(v.scale(), before * c.factor, 1e-9);
    EXPECT_NEAR(v.scanU(c.x), u, 1e-6);
    EXPECT_NEAR(v.scanV(c.y), w, 1e-6);
    EXPECT_FALSE(v.fitted());
  }
}

TEST(SheetView, ZoomStaysWithinItsLimits) {
  SheetView v;
  v.setSheet(4000, 3000);
  v.setWindow(800, 600);
  v.zoomAt(1000, 400, 300);
  EXPECT_EQ(v.scale(), SheetView::kMaxScale);
  v.zoomAt(1e-6, 10, 10);
  EXPECT_TRUE(v.fitted()) << "out past the whole sheet: the whole sheet";
  EXPECT_DOUBLE_EQ(v.scale(), 0.2);
}

TEST(SheetView, PanMovesTheSheetAndStopsNearItsEdges) {
  SheetView v;
  v.setSheet(4000, 3000);
  v.setWindow(800, 600);
  v.zoomAt(2, 400, 300);  // 0.4: 2000 x 1500 scan pixels across the window
  const double u = v.scanU(400);
  v.panBy(100, 0);  // a drag to the right: the sheet follows the hand
  EXPECT_NEAR(v.scanU(400), u - 100 / 0.4, 1e-9);
  // Far to the right: at most a quarter of the window past the left edge.
  v.panBy(1e6, 1e6);
  EXPECT_NEAR(v.scanU(0), -2000.0 / 4, 1e-9);
  EXPECT_NEAR(v.scanV(0), -1500.0 / 4, 1e-9);
  v.panBy(-1e7, -1e7);
  EXPECT_NEAR(v.scanU(800), 4000 + 2000.0 / 4, 1e-6);
}

TEST(SheetView, ResizeKeepsTheMiddle) {
  SheetView v;
  v.setSheet(4000, 3000);
  v.setWindow(800, 600);
  v.zoomAt(4, 200, 150);
  const double u = v.scanU(400), w = v.scanV(300), scale = v.scale();
  v.setWindow(1000, 700);
  EXPECT_EQ(v.scale(), scale);
  EXPECT_NEAR(v.scanU(500), u, 1e-9);
  EXPECT_NEAR(v.scanV(350), w, 1e-9);
  // A fitted view stays fitted.
  v.fit();
  v.setWindow(400, 300);
  EXPECT_DOUBLE_EQ(v.scale(), 0.1);
}

// Paints the view and checks every drawable pixel against the level it
// draws from.
TEST(SheetTiles, PaintsTheLevelUnderEachPixel) {
  MemorySheet s = patterned(3000, 2000);
  std::string note;
  std::unique_ptr<SheetLevels> levels = platform::openLevels(s, platform::LevelsPlan{}, nullptr, note);
  platform::SheetTiles tiles(*levels);
  std::uint32_t grey[256];
  for (std::uint32_t i = 0; i < 256; ++i) grey[i] = i;
  const std::uint32_t off = 0xABCDEF;
  struct Case {
    const char* what;
    double zoom, x, y;  // a zoom about a window point after the fit
    int level;
  } cases[] = {
      {"fitted", 1, 0, 0, 2},
      {"zoomed in", 16, 100, 100, 0},
      {"half", 4.2, 350, 120, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetView v;
    v.setSheet(3000, 2000);
    v.setWindow(640, 480);
    v.zoomAt(c.zoom, c.x, c.y);
    const int want = tiles.levelFor(v.scale());
    EXPECT_EQ(want, c.level);
    std::vector<std::uint32_t> out(640 * 480);
    int rounds = 0;
    while (!tiles.paint(v, out.data(), 640, grey, off, 1000) && rounds < 10) ++rounds;
    EXPECT_EQ(rounds, 0) << "with time enough everything is read in one frame";
    const std::vector<std::uint8_t> level = expectedLevel(s, want);
    const std::int64_t lw = levels->levelWidth(want);
    for (int y = 0; y < 480; y += 7) {
      for (int x = 0; x < 640; x += 5) {
        const double u = v.scanU(x + 0.5), w = v.scanV(y + 0.5);
        if (u < 0 || w < 0 || u >= 3000 || w >= 2000) {
          // Pixels whose middle is off the sheet show the background.
          if (u < -1 || w < -1 || u > 3001 || w > 2001) {
            EXPECT_EQ(out[y * 640 + x], off) << x << "," << y;
          }
          continue;
        }
        const std::int64_t col = static_cast<std::int64_t>(std::floor(u)) >> want;
        const std::int64_t row = static_cast<std::int64_t>(std::floor(w)) >> want;
        ASSERT_EQ(out[y * 640 + x], level[row * lw + col]) << x << "," << y;
      }
    }
  }
}

TEST(SheetTiles, UnreadTilesComeFromACoarserLevelAndStayWithinTheBound) {
  MemorySheet s = patterned(3000, 2000);
  std::string note;
  std::unique_ptr<SheetLevels> levels = platform::openLevels(s, platform::LevelsPlan{}, nullptr, note);
  // Room for a few tiles only.
  platform::SheetTiles tiles(*levels, 6 * 256 * 256);
  std::uint32_t grey[256];
  for (std::uint32_t i = 0; i < 256; ++i) grey[i] = i;
  SheetView v;
  v.setSheet(3000, 2000);
  v.setWindow(640, 480);
  v.zoomAt(16, 320, 240);
  std::vector<std::uint32_t> out(640 * 480);
  // No time to read: the coarsest level, always read, stands in.
  EXPECT_FALSE(tiles.paint(v, out.data(), 640, grey, 0, -1));
  const std::vector<std::uint8_t> coarse = expectedLevel(s, levels->count() - 1);
  const std::int64_t cw = levels->levelWidth(levels->count() - 1);
  const int k = levels->count() - 1;
  const std::int64_t col = static_cast<std::int64_t>(std::floor(v.scanU(320.5))) >> k;
  const std::int64_t row = static_cast<std::int64_t>(std::floor(v.scanV(240.5))) >> k;
  EXPECT_EQ(out[240 * 640 + 320], coarse[row * cw + col]);
  // Given time, the frame after it is sharp.
  EXPECT_TRUE(tiles.paint(v, out.data(), 640, grey, 0, 1000));
  EXPECT_LE(tiles.bytesHeld(), 7u * (256 * 256 + 256));
  // Panning on reads the new tiles and lets the oldest go.
  for (int i = 0; i < 20; ++i) {
    v.panBy(-200, -100);
    tiles.paint(v, out.data(), 640, grey, 0, 1000);
    EXPECT_LE(tiles.bytesHeld(), 7u * (256 * 256 + 256));
  }
}

// Over the blank sheet (one pixel a tablet unit) the sheet window's mouse
// drives the built-in tablet: a scan position reaches it as the tablet units
// under it, whole as the built-in tablet has them.
TEST(BlankSheet, MousePositionsBecomeTheBuiltInTabletsUnits) {
  platform::KeyTrap trap;
  platform::Reactor reactor(trap);
  platform::VirtualTablet tablet(reactor);
  const platform::SheetMapping blank = platform::blankSheetMapping();
  EXPECT_NEAR(blank.unitsX(static_cast<double>(blank.widthPx)), 6134, 1e-9) << "613.4 mm: the frame's width";
  std::unique_ptr<platform::SheetCursor> cursor = platform::virtualSheetCursor(tablet, blank);
  struct Case {
    double u, v;
    std::int32_t x, y;
  } cases[] = {
      {0.4, 4266.6, 0, 0},
      {1000.3, 4267 - 2000.3, 1000, 2000},
      {6133.2, 0.2, 6133, 4267},
  };
  for (const Case& c : cases) {
    cursor->pointerAt(c.u, c.v);
    EXPECT_EQ(tablet.unitsX(), c.x) << c.u;
    EXPECT_EQ(tablet.unitsY(), c.y) << c.v;
  }
}

#endif

}  // namespace
}  // namespace mirudan
