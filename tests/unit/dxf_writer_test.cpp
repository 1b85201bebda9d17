/*
 * Writes drawing and coordinate records to files held in memory and compares the result byte for
 * byte or line by line. Records wait in the writer's buffer until a flush, so the DXF fixture
 * reads the contents through a helper that flushes first. A test that looks at one record takes
 * the file size beforehand, or uses the known header size of 1514 bytes, and splits just what
 * follows. The count of appends shows how many writes a group of records took.
 */
#include "output/dxf_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "output/coordinate_text_writer.h"
#include "support/memory_files.h"

namespace mirudan::output {
namespace {

// The lines of a file; every line must end with CR LF.
std::vector<std::string> lines(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "last line without CR LF";
    // EXPECT_NE records the failure but does not stop, and npos + 2 wraps round to 1, so without
    // this break the loop would start again from the second byte and never end.
    if (end == std::string::npos) break;
    out.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

class DxfWriterTest : public ::testing::Test {
 protected:
  // The order of these three members matters: they are initialised as declared, so the file system
  // exists before the file and the file before the writer that refers to it. They are destroyed in
  // reverse, the writer first.
  testsupport::MemoryFileSystem fs;
  std::unique_ptr<platform::OutputFile> file = fs.create("A.DXF");
  DxfWriter dxf{*file};

  // The file once the buffered records are written.
  std::string bytes() {
    // The flush changes what it measures: a check that nothing has been appended yet has to come
    // before the first call of bytes() or linesFrom().
    dxf.flush();
    return fs.contents("A.DXF");
  }
  // The lines appended since `from` bytes.
  std::vector<std::string> linesFrom(std::size_t from) { return lines(bytes().substr(from)); }
};

TEST_F(DxfWriterTest, HeaderFromTheTemplate) {
  dxf.header(50.0f);
  EXPECT_EQ(fs.appends(), 0);  // buffered until the program next reads or waits
  const std::string b = bytes();
  // 1504 bytes of text lines plus two number lines of 5 bytes each, a blank, the digit, a blank
  // and CR LF, make 1514. Other tests use this size as the offset of their first record, so a
  // change to the template changes them too.
  EXPECT_EQ(b.size(), 1514u);
  EXPECT_EQ(fs.appends(), 1);
  EXPECT_EQ(dxf.committed(), 1514u);
  EXPECT_TRUE(dxf.headerWritten());

  std::vector<std::string> l = lines(b);
  ASSERT_EQ(l.size(), 274u);
  EXPECT_EQ(l[0], "0");
  EXPECT_EQ(l[1], "SECTION");
  EXPECT_EQ(l[11], "$EXTMAX");
  EXPECT_EQ(l[13], " 0 ");  // line 14
  EXPECT_EQ(l[15], " 0 ");  // line 16
  EXPECT_EQ(l[35], "\x8E\xC0\x90\xFC");
  EXPECT_EQ(l[67], "----    ----    ----    ----");
  EXPECT_EQ(l[85], "-----  -----  -----  -----");
  EXPECT_EQ(l[249], "0-0");
  EXPECT_EQ(l[259], "ADD.LINE");
  EXPECT_EQ(l[272], "2");
  EXPECT_EQ(l[273], "ENTITIES");
  // Lines 14 and 16 are the only ones written as numbers; the 272 text lines
  // carry no blank at either end and take 1504 bytes.
  std::size_t textBytes = 0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i == 13 || i == 15) continue;
    textBytes += l[i].size() + 2;
    EXPECT_NE(l[i].front(), ' ') << "line " << i + 1;
    EXPECT_NE(l[i].back(), ' ') << "line " << i + 1;
  }
  EXPECT_EQ(textBytes, 1504u);
}

TEST_F(DxfWriterTest, PlaceholdersStayZeroForAnyScale) {
  // 0 times a negative scale is a negative zero, still written " 0 ".
  dxf.header(-250.0f);
  std::vector<std::string> l = lines(bytes());
  ASSERT_EQ(l.size(), 274u);
  EXPECT_EQ(l[13], " 0 ");
  EXPECT_EQ(l[15], " 0 ");
}

TEST_F(DxfWriterTest, RunWithoutElements) {
  dxf.header(1.0f);
  dxf.trailer();
  // The trailer adds 23 bytes to the header's 1514: 5 for each " 0 " line, 8 for ENDSEC and 5 for
  // EOF, line ends included.
  EXPECT_EQ(bytes().size(), 1537u);
  EXPECT_EQ(bytes().substr(1514), " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n");
  EXPECT_EQ(lines(bytes()).size(), 278u);
  EXPECT_EQ(dxf.committed(), 1537u);
  EXPECT_TRUE(dxf.trailerWritten());
}

TEST_F(DxfWriterTest, LineRecord) {
  dxf.header(1.0f);
  dxf.line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 1234.5f, .y1 = 678, .x2 = 1300, .y2 = 700});
  // Group codes and values alternate, eight pairs in sixteen lines. A number that is not negative
  // has a blank in the place of its sign and another blank behind it, while a name such as
  // CONTINUOUS stands without blanks.
  EXPECT_EQ(linesFrom(1514),
            (std::vector<std::string>{" 0 ", "LINE", " 8 ", " 0 ", " 6 ", "CONTINUOUS", " 62 ", " 1 ",
                                      " 10 ", " 1234.5 ", " 20 ", " 678 ", " 11 ", " 1300 ", " 21 ",
                                      " 700 "}));
  EXPECT_EQ(fs.appends(), 1);  // header and record with one write
  EXPECT_EQ(dxf.committed(), bytes().size());
}

TEST_F(DxfWriterTest, PointRecord) {
  dxf.header(1.0f);
  dxf.point({.selector = 1, .colour = 2, .x = -12.5f, .y = 40});
  // Five pairs, with no linetype group. The minus sign takes the place of the leading blank, so
  // -12.5 has a blank only behind it.
  EXPECT_EQ(linesFrom(1514), (std::vector<std::string>{" 0 ", "POINT", " 8 ", "ADD.LINE", " 62 ",
                                                       " 2 ", " 10 ", "-12.5 ", " 20 ", " 40 "}));
  EXPECT_EQ(fs.appends(), 1);
  EXPECT_EQ(dxf.committed(), bytes().size());
}

TEST_F(DxfWriterTest, LineWithItsPointInOneWrite) {
  dxf.header(1.0f);
  dxf.lineWithPoint({.layer = 0, .linetype = 0, .colour = 1, .x1 = 1234.5f, .y1 = 678, .x2 = 1300, .y2 = 700},
                    {.selector = 1, .colour = 2, .x = 1234.5f, .y = 678});
  EXPECT_EQ(dxf.committed(), bytes().size());
  // Header, line and point are all still buffered when the fixture flushes, so one append carries
  // the three.
  EXPECT_EQ(fs.appends(), 1);
  // The same bytes as the two records written one after the other.
  testsupport::MemoryFileSystem other;
  // A file system of its own keeps the reference file apart from the fixture's contents and its
  // count of appends.
  auto file2 = other.create("B.DXF");
  DxfWriter separate{*file2};
  separate.header(1.0f);
  separate.line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 1234.5f, .y1 = 678, .x2 = 1300, .y2 = 700});
  separate.point({.selector = 1, .colour = 2, .x = 1234.5f, .y = 678});
  separate.flush();
  EXPECT_EQ(bytes(), other.contents("B.DXF"));
}

TEST_F(DxfWriterTest, LinetypeNamesAndLayers) {
  struct Case {
    float code;
    const char* layer;
    const char* name;
  } cases[] = {
      {0, " 0 ", "CONTINUOUS"}, {1, " 0 ", "DASHED1"},  {2, " 0 ", "DASHED2"},
      {3, " 0 ", "DASHED3"},    {4, " 0 ", "CENTER1"},  {5, " 0 ", "CENTER2"},
      {6, " 0 ", "PHANTOM1"},   {7, " 0 ", "PHANTOM2"}, {8, "ADD.LINE", "DOT"},
      // Never passed by the modes: a code outside the table names CONTINUOUS.
      {9, " 0 ", "CONTINUOUS"}, {-1, " 0 ", "CONTINUOUS"}, {7.5f, " 0 ", "CONTINUOUS"},
      {NAN, " 0 ", "CONTINUOUS"},
  };
  // Index 3 is the layer's value and index 5 the linetype's. Every case passes layer 0, yet code 8
  // gives ADD.LINE: here the linetype decides the layer. 7.5 must not be cut down to 7 and name
  // PHANTOM2, and NAN has no integer value to look up at all.
  for (const Case& c : cases) {
    // Taken before the record is written, and flushed by the call, so that linesFrom(from) returns
    // the lines of this case alone.
    std::size_t from = bytes().size();
    dxf.line({.layer = 0, .linetype = c.code, .colour = 1, .x1 = 0, .y1 = 0, .x2 = 0, .y2 = 0});
    std::vector<std::string> l = linesFrom(from);
    ASSERT_EQ(l.size(), 16u);
    EXPECT_EQ(l[3], c.layer) << c.code;
    EXPECT_EQ(l[5], c.name) << c.code;
  }
}

TEST_F(DxfWriterTest, PointLayersBySelector) {
  struct Case {
    float selector;
    const char* layer;
  } cases[] = {{0, " 0-0"}, {1, "ADD.LINE"}, {2, " 0-0"}, {3, " 0-0"}};
  // Only selector 1 gives ADD.LINE. The other layer's name has a leading blank but no trailing
  // one, unlike a number, so the comparison must keep the blank.
  for (const Case& c : cases) {
    std::size_t from = bytes().size();
    dxf.point({.selector = c.selector, .colour = 3, .x = 1, .y = 2});
    std::vector<std::string> l = linesFrom(from);
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[3], c.layer) << c.selector;
  }
}

TEST_F(DxfWriterTest, LargeAndNegativeCoordinates) {
  dxf.line({.layer = 0, .linetype = 0, .colour = 1, .x1 = 12345678.0f, .y1 = -0.00000012f, .x2 = -5,
            .y2 = 10000000.0f});
  std::vector<std::string> l = linesFrom(0);
  ASSERT_EQ(l.size(), 16u);
  // At most seven significant digits are written: 12345678 is rounded to 1.234568E+07, and
  // 10000000 becomes 1E+07 without a decimal point. No header was written here, which is why the
  // lines are taken from byte 0.
  EXPECT_EQ(l[9], " 1.234568E+07 ");
  EXPECT_EQ(l[11], "-1.2E-07 ");
  EXPECT_EQ(l[13], "-5 ");
  EXPECT_EQ(l[15], " 1E+07 ");
}

TEST(CoordinateTextWriter, RecordsOfTwoLines) {
  struct Case {
    float x1, y1, x2, y2;
    const char* bytes;
  } cases[] = {
      {1234.5f, 678, 1300, 700, " 1234.5  678 \r\n 1300  700 \r\n"},
      {-12.5f, 40, 0, -3, "-12.5  40 \r\n 0 -3 \r\n"},
      {12345678.0f, 5, -0.0f, 0.5f, " 1.234568E+07  5 \r\n 0  .5 \r\n"},
  };
  // Each end point takes a line of its own. Between 1234.5 and 678 stand two blanks, one closing
  // the first number and one in the sign's place of the second; before -3 there is just one.
  // Negative zero loses its sign, and 0.5 is written without the zero before the point.
  for (const Case& c : cases) {
    testsupport::MemoryFileSystem fs;
    auto file = fs.create("A.TXT");
    CoordinateTextWriter text(*file);
    text.record(c.x1, c.y1, c.x2, c.y2);
    text.flush();
    EXPECT_EQ(fs.contents("A.TXT"), c.bytes);
    EXPECT_EQ(fs.appends(), 1);
    EXPECT_EQ(text.committed(), fs.contents("A.TXT").size());
  }
}

}  // namespace
}  // namespace mirudan::output
