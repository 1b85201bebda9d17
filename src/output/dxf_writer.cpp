#include "output/dxf_writer.h"

#include <string_view>

#include "output/record_buffer.h"
#include "texts.h"

namespace mirudan::output {

namespace {

// The header template: 137 pairs of a group-code line and a value line, all
// written as text items. The two null values are the $EXTMAX placeholders,
// written as single items; kSolidLine marks the place of the Shift JIS
// description of CONTINUOUS, which lives with the other texts.
constexpr const char* kPlaceholder = nullptr;
constexpr char kSolidLine[] = "";

struct Pair {
  const char* code;
  const char* value;
};

constexpr Pair kHeader[] = {
    {"0", "SECTION"},
    {"2", "HEADER"},
    {"9", "$EXTMIN"},
    {"10", "0"},
    {"20", "0"},
    {"9", "$EXTMAX"},
    {"10", kPlaceholder},
    {"20", kPlaceholder},
    {"0", "ENDSEC"},
    {"0", "SECTION"},
    {"2", "TABLES"},
    {"0", "TABLE"},
    {"2", "LTYPE"},
    {"70", "9"},
    {"0", "LTYPE"},
    {"2", "CONTINUOUS"},
    {"70", "64"},
    {"3", kSolidLine},
    {"72", "65"},
    {"73", "0"},
    {"40", "0.0"},
    {"0", "LTYPE"},
    {"2", "DASHED1"},
    {"70", "64"},
    {"3", "-- -- -- -- -- -- -- --"},
    {"72", "65"},
    {"73", "2"},
    {"40", "2.5"},
    {"49", "1.25"},
    {"49", "-1.25"},
    {"0", "LTYPE"},
    {"2", "DASHED2"},
    {"70", "64"},
    {"3", "----    ----    ----    ----"},
    {"72", "65"},
    {"73", "2"},
    {"40", "5.0"},
    {"49", "2.5"},
    {"49", "-2.5"},
    {"0", "LTYPE"},
    {"2", "DASHED3"},
    {"70", "64"},
    {"3", "-----  -----  -----  -----"},
    {"72", "65"},
    {"73", "2"},
    {"40", "5.0"},
    {"49", "3.75"},
    {"49", "-1.25"},
    {"0", "LTYPE"},
    {"2", "CENTER1"},
    {"70", "64"},
    {"3", "----- - ----- - ----- - ----- -"},
    {"72", "65"},
    {"73", "4"},
    {"40", "10.0"},
    {"49", "6.25"},
    {"49", "-1.25"},
    {"49", "1.25"},
    {"49", "-1.25"},
    {"0", "LTYPE"},
    {"2", "CENTER2"},
    {"70", "64"},
    {"3", "----------  --  ----------  --"},
    {"72", "65"},
    {"73", "4"},
    {"40", "20.0"},
    {"49", "12.5"},
    {"49", "-2.5"},
    {"49", "2.5"},
    {"49", "-2.5"},
    {"0", "LTYPE"},
    {"2", "PHANTOM1"},
    {"70", "64"},
    {"3", "--- - - --- - - --- - - --- - -"},
    {"72", "65"},
    {"73", "6"},
    {"40", "10.0"},
    {"49", "3.25"},
    {"49", "-1.25"},
    {"49", "1.25"},
    {"49", "-1.25"},
    {"49", "1.25"},
    {"49", "-1.25"},
    {"0", "LTYPE"},
    {"2", "PHANTOM2"},
    {"70", "64"},
    {"3", "--------  -  -  --------  -  -"},
    {"72", "65"},
    {"73", "6"},
    {"40", "20.0"},
    {"49", "10.0"},
    {"49", "-2.5"},
    {"49", "1.25"},
    {"49", "-2.5"},
    {"49", "1.25"},
    {"49", "-2.5"},
    {"0", "LTYPE"},
    {"2", "DOT"},
    {"70", "64"},
    {"3", "-   -   -   -   -   -   -   -"},
    {"72", "65"},
    {"73", "2"},
    {"40", "2.5"},
    {"49", "0.625"},
    {"49", "-1.875"},
    {"0", "ENDTAB"},
    {"0", "TABLE"},
    {"2", "STYLE"},
    {"70", "1"},
    {"0", "STYLE"},
    {"2", "STANDARD"},
    {"70", "64"},
    {"40", "0.0"},
    {"41", "1.0"},
    {"42", "0.0"},
    {"50", "0.0"},
    {"71", "0"},
    {"3", "TXT"},
    {"4", "BIGFONT"},
    {"0", "ENDTAB"},
    {"0", "TABLE"},
    {"2", "LAYER"},
    {"70", "2"},
    {"0", "LAYER"},
    {"2", "0-0"},
    {"70", "64"},
    {"62", "7"},
    {"6", "CONTINUOUS"},
    {"0", "LAYER"},
    {"2", "ADD.LINE"},
    {"70", "64"},
    {"62", "7"},
    {"6", "CONTINUOUS"},
    {"0", "ENDTAB"},
    {"0", "ENDSEC"},
    {"0", "SECTION"},
    {"2", "ENTITIES"},
};
static_assert(sizeof kHeader / sizeof kHeader[0] == 137, "the header template has 137 pairs");

constexpr std::string_view kAddLine = "ADD.LINE";

// The linetype name for a code. The modes only pass whole numbers 0 to 8; any
// other value (a fraction, out of range, not a number) is written as
// "CONTINUOUS", the first entry of the table, so the record still names a
// linetype the file defines.
std::string_view linetypeName(float code) {
  for (int i = 0; i < 9; ++i) {
    if (code == static_cast<float>(i)) return DxfWriter::kLinetypeNames[static_cast<std::size_t>(i)];
  }
  return DxfWriter::kLinetypeNames[0];
}

}  // namespace

void DxfWriter::header(float scale) {
  // The extents of the drawing: nothing gives them a value, so both stay 0.
  const float extentX = 0;
  const float extentY = 0;
  RecordBuffer<2048> rec;
  for (const Pair& p : kHeader) {
    rec.text(p.code);
    if (p.value == kPlaceholder) {
      rec.single((p.code[0] == '1' ? extentX : extentY) * scale);
    } else if (p.value == kSolidLine) {
      rec.text(texts().solid_line);
    } else {
      rec.text(p.value);
    }
  }
  out_.append(rec.view());
  headerWritten_ = true;
}

namespace {

// The group-code lines are the whole-number items " 0 ", " 8 ", " 6 ", " 62 ",
// " 10 ", " 20 ", " 11 ", " 21 " with their line ends, written as bytes.
template <std::size_t N>
void putLine(RecordBuffer<N>& rec, const EntityValues& v, EntityMemo& m) {
  rec.lines(" 0 \r\nLINE\r\n 8 \r\n");
  if (v.linetype == 8.0f) {
    rec.text(kAddLine);
  } else {
    rec.single(v.layer, m.layer);
  }
  rec.lines(" 6 \r\n").text(linetypeName(v.linetype));
  rec.lines(" 62 \r\n").single(v.colour, m.colour);
  rec.lines(" 10 \r\n").single(v.x1, m.x).lines(" 20 \r\n").single(v.y1, m.y);
  rec.lines(" 11 \r\n").single(v.x2, m.x).lines(" 21 \r\n").single(v.y2, m.y);
}

template <std::size_t N>
void putPoint(RecordBuffer<N>& rec, const PointEntity& p, EntityMemo& m) {
  // Selector 1 is the ADD.LINE layer; 0 and 2 (and any other value, which the
  // modes never pass) are " 0-0".
  rec.lines(" 0 \r\nPOINT\r\n 8 \r\n");
  if (p.selector == 1.0f) {
    rec.lines("ADD.LINE\r\n");
  } else {
    rec.lines(" 0-0\r\n");
  }
  rec.lines(" 62 \r\n").single(p.colour, m.colour);
  rec.lines(" 10 \r\n").single(p.x, m.x).lines(" 20 \r\n").single(p.y, m.y);
}

}  // namespace

void DxfWriter::resume(platform::ByteSource& from, std::uint64_t bytes, EntityCounts counts) {
  copyInto(out_, from, bytes);
  headerWritten_ = true;
  counts_ = counts;
}

void DxfWriter::send(std::string_view bytes, EntityCounts element) {
  out_.append(bytes);
  counts_ += element;
  if (elementEnd_) elementEnd_();
}

void DxfWriter::line(const EntityValues& v) {
  RecordBuffer<256> rec;
  putLine(rec, v, memo_);
  send(rec.view(), {1, 0});
}

void DxfWriter::point(const PointEntity& p) {
  RecordBuffer<160> rec;
  putPoint(rec, p, memo_);
  send(rec.view(), {0, 1});
}

void DxfWriter::lineWithPoint(const EntityValues& line, const PointEntity& mark) {
  RecordBuffer<416> rec;
  putLine(rec, line, memo_);
  putPoint(rec, mark, memo_);
  send(rec.view(), {1, 1});
}

DxfWriter::DxfWriter(platform::OutputFile& file) : out_(file) {
  out_.file().keepInReserve(kTrailer.size());
}

void DxfWriter::trailer() {
  out_.flush();
  out_.file().keepInReserve(0);
  out_.append(kTrailer);
  out_.flush();
  trailerWritten_ = true;
}

}  // namespace mirudan::output
