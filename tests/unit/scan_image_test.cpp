/*
 * Writes small scans to a temporary directory, opens them with openScan and checks size,
 * resolution and grey levels, both at full size and reduced. The format tests make their files
 * with writeScan, so writer and reader are checked against each other. The sample-form test builds
 * its files through GDAL directly. The remaining tests cover which resolution wins and what
 * openScan answers for a path it refuses. openScan fills the string it is given with the reason
 * when it returns nothing.
 */
#include "devices/scan/scan_image.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <vector>

#include "devices/scan/scan_writer.h"
#include "support/temp_dir.h"

namespace mirudan::platform {
namespace {

using testsupport::TempDir;
using Kind = ScanFormat::Kind;

// A test card: a black square at columns 10..19, rows 5..14, the rest a
// grey that rises with the column.
std::uint8_t cardAt(std::int64_t col, std::int64_t row) {
  if (col >= 10 && col < 20 && row >= 5 && row < 15) return 0;
  // With the default width of 64 the greys run from 100 to 163. A card wider than 156 columns
  // would pass 255 and wrap in the 8-bit cast.
  return static_cast<std::uint8_t>(100 + col);
}

std::string writeCard(const TempDir& dir, const std::string& name, ScanFormat format, std::int64_t width = 64,
                      std::int64_t height = 48) {
  std::string path = dir.file(name);
  std::string why;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. After a failed write the path is still returned, and the caller's openScan then meets
  // the bad file.
  EXPECT_TRUE(writeScan(path, width, height, format,
                        [](std::int64_t row, std::span<std::uint8_t> grey) {
                          for (std::size_t c = 0; c < grey.size(); ++c) grey[c] = cardAt(static_cast<std::int64_t>(c), row);
                        },
                        why))
      << why;
  return path;
}

struct FormatCase {
  // Serves twice: as the end of the file name after "card." and, with dots replaced, as the name
  // of the test, so it must be unique among the cases.
  const char* name;
  ScanFormat format;
  double dpi;  // expected
  bool exact;  // lossless: the grey levels read back as written
};

// A case is shown by its name in the test list, not as a dump of its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ScanFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ScanFormats, ReadBackWithTheirResolution) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string path = writeCard(dir, std::string("card.") + c.name, c.format);
  std::string why;
  // No resolution is supplied here, so the dpi checked below has to come from the file itself.
  auto image = openScan(path, std::nullopt, why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(image->width(), 64);
  EXPECT_EQ(image->height(), 48);
  EXPECT_DOUBLE_EQ(image->dpi(), c.dpi);

  std::vector<std::uint8_t> grey(30 * 20);
  // The window covers columns 5 to 34 and rows 2 to 21, so it holds the whole square with grey
  // around it. Its unequal offsets and sides would expose swapped axes. Index r * 30 + col = 95 (r
  // 3, col 5) is card pixel (10, 5), the square's first black one.
  image->readGrey({5, 2, 30, 20}, grey);
  for (int r = 0; r < 20; ++r) {
    for (int col = 0; col < 30; ++col) {
      const int want = cardAt(5 + col, 2 + r);
      const int got = grey[static_cast<std::size_t>(r * 30 + col)];
      if (c.exact) {
        ASSERT_EQ(got, want) << col << "," << r;
      } else {
        ASSERT_NEAR(got, want, 40) << col << "," << r;  // JPEG rings at the square's edges
      }
    }
  }
  // The square reduced 10 x 10 to 2 x 2 stays black; the card reduced to one
  // pixel a mean between black and the greys.
  std::vector<std::uint8_t> reduced(4);
  image->readReduced({10, 5, 10, 10}, 2, 2, reduced);
  for (std::uint8_t g : reduced) EXPECT_LE(g, c.exact ? 0 : 30);
  std::vector<std::uint8_t> one(1);
  // The exact mean is about 127.8: the 3072 pixels would average 131.5 without the square, and its
  // 100 black pixels take off some 3.7.
  image->readReduced({0, 0, 64, 48}, 1, 1, one);
  EXPECT_GT(one[0], 80);
  EXPECT_LT(one[0], 140);
}

INSTANTIATE_TEST_SUITE_P(Scans, ScanFormats,
                         ::testing::Values(FormatCase{"png", {Kind::Png, 300.0}, 300, true},
                                           FormatCase{"colour.png", {Kind::Png, 254.0, true}, 254, true},
                                           // pHYs holds pixels a metre: 127.5 dpi is kept as 5020 of them
                                           FormatCase{"odd.png", {Kind::Png, 127.5}, 5020 * 0.0254, true},
                                           FormatCase{"jpg", {Kind::Jpeg, 200.0}, 200, false},
                                           FormatCase{"colour.jpg", {Kind::Jpeg, 150.0, true}, 150, false},
                                           FormatCase{"tif", {Kind::Tiff, 600.0}, 600, true},
                                           FormatCase{"tiled.tif", {Kind::Tiff, 600.0, false, true}, 600, true},
                                           FormatCase{"big.tif", {Kind::Tiff, 400.0, true, true, true}, 400, true}),
                         [](const auto& card) {
                           std::string n = card.param.name;
                           // gtest accepts only letters, digits and underscores in parameter
                           // names, so "tiled.tif" becomes "tiled_tif".
                           for (char& ch : n) {
                             if (ch == '.') ch = '_';
                           }
                           return n;
                         });

// Samples that are not 8-bit grey levels still read as grey levels 0..255:
// 16-bit samples scaled, a 1-bit scan's 0 and 1 as black and white, a
// palette through its colours (a bilevel TIFF stored min-is-white).
TEST(ScanImage, OtherSampleFormsBecomeGreyLevels) {
  TempDir dir;
  // The drivers are looked up by name before openScan is first called, so they must be registered
  // here.
  GDALAllRegister();
  struct Case {
    const char* name;
    const char* driver;
    GDALDataType type;
    const char* nbits;  // creation option, or null
    bool palette;       // 0 white, 1 black
    std::vector<int> samples;
    std::vector<int> grey;
  };
  // 16-bit levels divide by 257, as 65535 / 257 = 255; thus 32896 becomes 128.
  const Case cases[] = {
      {"sixteen.tif", "GTiff", GDT_UInt16, nullptr, false, {0, 257, 32896, 65535}, {0, 1, 128, 255}},
      {"bilevel.png", "PNG", GDT_Byte, "1", false, {0, 1, 1, 0}, {0, 255, 255, 0}},
      {"palette.tif", "GTiff", GDT_Byte, nullptr, true, {0, 1, 1, 0}, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDataset* ds = mem->Create("", 4, 1, 1, c.type, nullptr);
    // The samples are handed over as 16-bit for every case; RasterIO converts them to the band's
    // own type.
    std::vector<std::uint16_t> values(c.samples.begin(), c.samples.end());
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 4, 1, values.data(), 4, 1, GDT_UInt16, 0, 0), CE_None);
    if (c.palette) {
      GDALColorTable colours;
      const GDALColorEntry white{255, 255, 255, 255}, black{0, 0, 0, 255};
      colours.SetColorEntry(0, &white);
      colours.SetColorEntry(1, &black);
      ds->GetRasterBand(1)->SetColorTable(&colours);
    }
    ds->SetMetadataItem("TIFFTAG_XRESOLUTION", "300");
    ds->SetMetadataItem("TIFFTAG_RESOLUTIONUNIT", "2");
    CPLStringList options;
    if (c.nbits) options.SetNameValue("NBITS", c.nbits);
    GDALDataset* file =
        GetGDALDriverManager()->GetDriverByName(c.driver)->CreateCopy(dir.file(c.name).c_str(), ds, FALSE,
                                                                      options.List(), nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    // Closing flushes the copy to disk, so it must come before openScan reads the file.
    GDALClose(file);
    GDALClose(ds);
    std::string why;
    auto image = openScan(dir.file(c.name), 300, why);
    ASSERT_TRUE(image) << why;
    std::vector<std::uint8_t> grey(4);
    image->readGrey({0, 0, 4, 1}, grey);
    EXPECT_EQ(std::vector<int>(grey.begin(), grey.end()), c.grey);
    std::vector<std::uint8_t> one(1);
    image->readReduced({0, 0, 4, 1}, 1, 1, one);
    // The means are 96, 127.5 and 127.5, with 1.0 allowed for rounding. The palette case shows
    // that colours are averaged, not indices, whose mean would be 0.5.
    EXPECT_NEAR(one[0], (c.grey[0] + c.grey[1] + c.grey[2] + c.grey[3]) / 4.0, 1.0);
  }
}

TEST(ScanImage, TheSettingOverridesOrSuppliesTheResolution) {
  TempDir dir;
  const std::string stated = writeCard(dir, "stated.png", {Kind::Png, 300.0});
  const std::string none = writeCard(dir, "none.png", {Kind::Png, std::nullopt});
  const std::string noneJpeg = writeCard(dir, "none.jpg", {Kind::Jpeg, std::nullopt});
  const std::string noneTiff = writeCard(dir, "none.tif", {Kind::Tiff, std::nullopt});
  std::string why;
  auto overridden = openScan(stated, 123.5, why);
  ASSERT_TRUE(overridden) << why;
  EXPECT_EQ(overridden->dpi(), 123.5);
  for (const std::string& path : {none, noneJpeg, noneTiff}) {
    EXPECT_FALSE(fileResolution(path)) << path;
    // Cleared so that the text searched for below cannot be left over from an earlier path.
    why.clear();
    EXPECT_FALSE(openScan(path, std::nullopt, why)) << path;
    EXPECT_NE(why.find("no resolution"), std::string::npos) << why;
    auto supplied = openScan(path, 96, why);
    ASSERT_TRUE(supplied) << path << ": " << why;
    EXPECT_EQ(supplied->dpi(), 96);
  }
}

TEST(ScanImage, RefusesWhatIsNoScan) {
  TempDir dir;
  // Starts with the genuine eight-byte PNG signature, so recognising the file by its first bytes
  // is not enough to accept it.
  testsupport::writeFile(dir.file("broken.png"), "\x89PNG\r\n\x1a\nthis is no image");
  testsupport::writeFile(dir.file("text.tif"), "0,0,1\n");
  testsupport::writeFile(dir.file("empty.jpg"), "");
  struct Case {
    std::string path;
    const char* says;
  };
  // The /vsicurl/ prefix would have GDAL fetch over the network; the answer expected is the one
  // for a missing local file.
  const Case cases[] = {
      {dir.file("missing.png"), "No such file"},
      {dir.path(), "not a file"},
      {dir.file("broken.png"), "not a PNG, JPEG or TIFF image"},
      {dir.file("text.tif"), "not a PNG, JPEG or TIFF image"},
      {dir.file("empty.jpg"), "not a PNG, JPEG or TIFF image"},
      {"/vsicurl/http://localhost/scan.png", "No such file"},
  };
  for (const Case& c : cases) {
    std::string why;
    // A resolution of 300 is supplied, so a refusal cannot be due to a missing one.
    EXPECT_FALSE(openScan(c.path, 300, why)) << c.path;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.path << ": " << why;
    // The reason has to stay a single line.
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace mirudan::platform
