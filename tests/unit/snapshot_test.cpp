/*
 * Saves a small drawn screen as PNG files in a temporary folder and checks the picture, the file
 * numbering and the failures. The fixture draws the screen once for each test; the tests then save
 * it, read the picture back or look at the failure returned. Pixels are compared both with a fresh
 * rendering and with a few fixed colours.
 */
#include "devices/screen/snapshot.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/system/failure.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "texts.h"

namespace mirudan::platform {
namespace {

class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() {
    model.locate(1, 16);
    model.print(texts().title);
    model.newLine();
    model.box(170, 40, 630, 360, 7);
    model.line(200, 100, 300, 200, 4);
    // Drawn over the same points as the line before it, so the later colour must win: the middle,
    // (250, 150), is expected blue.
    model.line(200, 100, 300, 200, 1);
  }
  ScreenModel model;
  testsupport::TempDir dir;
};

TEST_F(SnapshotTest, WritesWhatTheRendererDrawsAsPng) {
  Result<std::string> r = saveSnapshot(model, dir.path());
  ASSERT_TRUE(r) << r.failure().detail;
  EXPECT_EQ(*r, dir.file("mirudan-001.png"));
  int w = 0, h = 0;
  std::vector<std::uint8_t> png = testsupport::readRgbPng(*r, w, h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  // Three bytes a pixel, in rows with no padding, the same layout the PNG is read back into.
  std::vector<std::uint8_t> expected(640 * 400 * 3);
  ScreenRenderer(Font::system()).renderRgb(model, expected.data());
  EXPECT_TRUE(png == expected);
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = &png[(y * 640 + x) * 3];
    return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  // Opposite corners of the box. These fixed colours would catch a fault in the renderer that the
  // comparison above shares on both sides.
  EXPECT_EQ(pixel(170, 40), 0xFFFFFFu);
  EXPECT_EQ(pixel(630, 360), 0xFFFFFFu);
  EXPECT_EQ(pixel(250, 150), 0x0000FFu);
}

TEST_F(SnapshotTest, NumbersOnAndNeverOverwrites) {
  { std::ofstream(dir.file("mirudan-001.png")) << "keep"; }
  { std::ofstream(dir.file("mirudan-003.png")) << "keep"; }
  // The order of the three calls matters: with 1 and 3 taken, the first fills the gap at 2, the
  // next must step over 3 to 4, and the last gets 5.
  Result<std::string> a = saveSnapshot(model, dir.path());
  Result<std::string> b = saveSnapshot(model, dir.path());
  Result<std::string> c = saveSnapshot(model, dir.path());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, dir.file("mirudan-002.png"));
  EXPECT_EQ(*b, dir.file("mirudan-004.png"));
  EXPECT_EQ(*c, dir.file("mirudan-005.png"));
  // The old files hold plain text, so a snapshot written over one would show at once.
  EXPECT_EQ(testsupport::readFile(dir.file("mirudan-001.png")), "keep");
  EXPECT_EQ(testsupport::readFile(dir.file("mirudan-003.png")), "keep");
}

TEST_F(SnapshotTest, FailuresAreReportedNotThrown) {
  Result<std::string> r = saveSnapshot(model, dir.file("missing"));
  ASSERT_FALSE(r);
  // The file that failed, then the reason.
  const std::string path = dir.file("missing/mirudan-001.png");
  // The detail names the numbered file that could not be made, not just the folder.
  EXPECT_EQ(r.failure().detail, path + ": " + std::strerror(ENOENT));
  EXPECT_EQ(r.failure().kind, FailureKind::PathNotFound);
  // A full disk: /dev/full takes the open but no byte.
  int fd = ::open("/dev/full", O_WRONLY);
  // Skips what follows where the device does not exist; the missing folder has been checked by
  // then.
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::vector<std::uint8_t> rgb(640 * 400 * 3, 0);
  const Result<void> written = writePng(fd, rgb.data(), 640, 400);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.failure().detail.empty());
  // The failure keeps the system's error number beside the broader kind, and both must tell of the
  // full disk.
  EXPECT_EQ(written.failure().error, ENOSPC);
  EXPECT_EQ(written.failure().kind, FailureKind::DiskFull);
  ::close(fd);
}

}  // namespace
}  // namespace mirudan::platform
