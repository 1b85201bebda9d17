#include "devices/screen/screen_renderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "texts.h"

namespace mirudan::platform {
namespace {

// A model as the digitizing screen holds it: title, frame, a provisional
// green segment later drawn again in blue, a green segment left green.
class RendererTest : public ::testing::Test {
 protected:
  RendererTest() : renderer(Font::system()), colours(ScreenRenderer::kWidth * ScreenRenderer::kHeight) {
    model.clearText();
    model.clearGraphics();
    model.locate(1, 16);
    model.print(texts().title);
    model.newLine();
    model.box(170, 40, 630, 360, 7);
    model.line(200, 100, 300, 200, 4);
    model.line(200, 100, 300, 200, 1);
    model.line(200, 300, 300, 300, 4);
  }
  std::uint8_t at(int x, int y) const { return colours[y * ScreenRenderer::kWidth + x]; }
  void compose() { renderer.composeColours(model, colours.data()); }

  ScreenModel model;
  ScreenRenderer renderer;
  std::vector<std::uint8_t> colours;
};

TEST_F(RendererTest, GraphicsShowInTheirColours) {
  compose();
  EXPECT_EQ(at(170, 40), 7);
  EXPECT_EQ(at(630, 360), 7);
  EXPECT_EQ(at(630, 40), 7);
  EXPECT_EQ(at(170, 360), 7);
  EXPECT_EQ(at(400, 200), 0);  // inside the frame
  EXPECT_EQ(at(250, 150), 1);  // the green segment redrawn blue
  EXPECT_EQ(at(250, 300), 4);
}

TEST_F(RendererTest, TitleGlyphsAreDrawnWhereTheCellsAre) {
  if (!Font::system().glyphCount()) GTEST_SKIP() << "no font";
  compose();
  // "ミルダン": four full-width characters, columns 16 to 23 of row 1.
  for (int ch = 0; ch < 4; ++ch) {
    int lit = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) lit += at((15 + ch * 2) * 8 + x, y) == 7;
    EXPECT_GT(lit, 8) << "character " << ch;
  }
  // Nothing left of column 16 or right of column 23 in row 1.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 15 * 8; ++x) ASSERT_EQ(at(x, y), 0) << x << "," << y;
    for (int x = 23 * 8; x < 640; ++x) ASSERT_EQ(at(x, y), 0) << x << "," << y;
  }
}

TEST_F(RendererTest, TextLiesOverGraphicsAndBlankCellsHideNothing) {
  if (!Font::system().glyphCount()) GTEST_SKIP() << "no font";
  // Fill rows 10 and 11 of the text screen with red graphics, then print a
  // word with blanks in it over row 10; row 11 stays all blank.
  for (int y = 144; y < 176; ++y) model.line(0, y, 639, y, 2);
  model.locate(10, 1);
  model.print("A  B");
  compose();
  int white = 0, red = 0;
  for (int y = 144; y < 160; ++y) {
    for (int x = 0; x < 8; ++x) {
      white += at(x, y) == 7;
      red += at(x, y) == 2;
    }
    // Columns 2 and 3 are blanks: the graphics show unchanged.
    for (int x = 8; x < 24; ++x) ASSERT_EQ(at(x, y), 2) << x << "," << y;
  }
  EXPECT_GT(white, 8);   // the glyph's pixels in white
  EXPECT_GT(red, 40);    // its clear pixels keep the graphics
  for (int y = 160; y < 176; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(at(x, y), 2) << x << "," << y;
}

TEST_F(RendererTest, RgbUsesThePalette) {
  std::vector<std::uint8_t> rgb(ScreenRenderer::kWidth * ScreenRenderer::kHeight * 3);
  for (int c = 0; c < 8; ++c) model.line(10 + c, 300, 10 + c, 300, static_cast<std::uint8_t>(c));
  renderer.renderRgb(model, rgb.data());
  const std::uint32_t expected[8] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};
  for (int c = 0; c < 8; ++c) {
    const std::uint8_t* p = &rgb[(300 * ScreenRenderer::kWidth + 10 + c) * 3];
    EXPECT_EQ(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]), expected[c]) << "colour " << c;
  }
}

}  // namespace
}  // namespace mirudan::platform
