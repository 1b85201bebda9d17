/*
 * Turns a PCF bitmap font, gzipped or plain, into 16-row glyphs keyed by character code. The file
 * is unpacked into memory and its tables are found through the table of contents. Then they are
 * joined: a code gives an index, the index picks both a metric and a bitmap offset, and the font's
 * ascent places the bits in the cell. The reader's `bad` flag stays set once a read runs past the
 * end, so a run of values can be read first and checked afterwards.
 */
#include "devices/screen/pcf_font.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace mirudan::platform {

namespace {

// Table types as the table of contents gives them, except kCompressedMetrics, which is a flag in
// the metrics table's format word.
constexpr std::uint32_t kMetrics = 1u << 2;
constexpr std::uint32_t kBitmaps = 1u << 3;
constexpr std::uint32_t kBdfEncodings = 1u << 5;
constexpr std::uint32_t kAccelerators = 1u << 1;
constexpr std::uint32_t kBdfAccelerators = 1u << 8;
constexpr std::uint32_t kCompressedMetrics = 0x100;

// Reads values out of the file's bytes, each table in its own byte order;
// every read past the end sets `bad` and gives 0.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : b_(bytes) {}
  void seek(std::size_t at, bool msbFirst) {
    at_ = at;
    msb_ = msbFirst;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(b_.data() + at_);
    at_ += 4;
    return msb_ ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
  }
  // Puts the table's own byte order back after the read. A format word has to be read this way
  // because it is what tells the order of the rest of its table.
  std::uint32_t u32le() {  // the table of contents and each format word
    const bool was = msb_;
    msb_ = false;
    const std::uint32_t v = u32();
    msb_ = was;
    return v;
  }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(b_.data() + at_);
    at_ += 2;
    return static_cast<std::uint16_t>(msb_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
  }
  std::uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(b_[at_++]);
  }
  // Leaves the read position alone, so bitmaps can be fetched while the encodings are read in
  // sequence. The size is compared with what is left, as adding `at` and `n` could wrap around.
  const std::uint8_t* bytes(std::size_t at, std::size_t n) {
    if (at > b_.size() || n > b_.size() - at) {
      bad = true;
      return nullptr;
    }
    return reinterpret_cast<const std::uint8_t*>(b_.data() + at);
  }
  bool bad = false;

 private:
  bool need(std::size_t n) {
    if (at_ > b_.size() || n > b_.size() - at_) {
      bad = true;
      return false;
    }
    return true;
  }
  // A reference, so the string must outlive the reader.
  const std::string& b_;
  std::size_t at_ = 0;
  bool msb_ = false;
};

struct Table {
  std::uint32_t format = 0;
  std::uint32_t offset = 0;
  bool present = false;
};

// Extents of a glyph's pixels: left and right from the origin, ascent above the baseline, descent
// below it.
struct Metric {
  int left = 0, right = 0, ascent = 0, descent = 0;
};

bool readGzip(const std::string& path, std::string& out) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  // gzread returns 0 at the end and a negative number on an error, so a file that breaks off in an
  // error is refused.
  const bool ok = n == 0;
  gzclose(f);
  return ok;
}

}  // namespace

Result<PcfGlyphs> readPcf(const std::string& path, int cellWidth) {
  // The font cannot be used: the detail is the whole reason.
  const auto refused = [&path](const char* why) { return Failure{FailureKind::BadValue, 0, path + ": " + why}; };
  std::string file;
  if (!readGzip(path, file)) {
    return refused("cannot be read");
  }
  Reader r(file);
  if (file.size() < 8 || std::memcmp(file.data(), "\1fcp", 4) != 0) {
    return refused("not a PCF font");
  }
  r.seek(4, false);
  const std::uint32_t count = r.u32le();
  Table metrics, bitmaps, encodings, accelerators;
  // The count comes from the file, hence the limit of 64 entries and the stop at the first failed
  // read.
  for (std::uint32_t i = 0; i < count && i < 64 && !r.bad; ++i) {
    const std::uint32_t type = r.u32le();
    const std::uint32_t format = r.u32le();
    (void)r.u32le();  // size
    const std::uint32_t offset = r.u32le();
    Table t{format, offset, true};
    if (type == kMetrics) metrics = t;
    if (type == kBitmaps) bitmaps = t;
    if (type == kBdfEncodings) encodings = t;
    // The BDF accelerators win in either order: they overwrite, while the plain ones only fill an
    // empty place.
    if (type == kBdfAccelerators || (type == kAccelerators && !accelerators.present)) accelerators = t;
  }
  if (r.bad || !metrics.present || !bitmaps.present || !encodings.present || !accelerators.present) {
    return refused("a PCF table is missing");
  }
  const auto msb = [](std::uint32_t format) { return (format & 4) != 0; };

  // The font's ascent: where the baseline lies in the cell.
  r.seek(accelerators.offset, false);
  const std::uint32_t aFormat = r.u32le();
  // Eight one-byte fields lie between the format word and the ascent.
  r.seek(accelerators.offset + 4 + 8, msb(aFormat));
  const int fontAscent = static_cast<int>(r.u32());

  // Metrics.
  r.seek(metrics.offset, false);
  const std::uint32_t mFormat = r.u32le();
  r.seek(metrics.offset + 4, msb(mFormat));
  std::vector<Metric> metric;
  if (mFormat & kCompressedMetrics) {
    const std::uint16_t n = r.u16();
    metric.resize(n);
    for (Metric& m : metric) {
      // Compressed values are bytes offset by 0x80: 0x88 stands for 8 and 0x7E for -2.
      m.left = r.u8() - 0x80;
      m.right = r.u8() - 0x80;
      (void)r.u8();  // advance
      m.ascent = r.u8() - 0x80;
      m.descent = r.u8() - 0x80;
    }
  } else {
    const std::uint32_t n = r.u32();
    // Indices have 16 bits, so more metrics could not be reached; the limit also keeps a damaged
    // count from causing a huge allocation.
    if (n > 0x10000) r.bad = true;
    metric.resize(r.bad ? 0 : n);
    for (Metric& m : metric) {
      m.left = static_cast<std::int16_t>(r.u16());
      m.right = static_cast<std::int16_t>(r.u16());
      (void)r.u16();  // advance
      m.ascent = static_cast<std::int16_t>(r.u16());
      m.descent = static_cast<std::int16_t>(r.u16());
      (void)r.u16();  // attributes
    }
  }

  // Bitmaps: row padding, bit and byte order.
  r.seek(bitmaps.offset, false);
  const std::uint32_t bFormat = r.u32le();
  r.seek(bitmaps.offset + 4, msb(bFormat));
  const std::uint32_t nBitmaps = r.u32();
  // One index serves both tables, so their lengths must agree.
  if (nBitmaps != metric.size()) r.bad = true;
  std::vector<std::uint32_t> offsets(r.bad ? 0 : nBitmaps);
  for (auto& o : offsets) o = r.u32();
  std::uint32_t sizes[4];
  for (auto& s : sizes) s = r.u32();
  // The bits follow the format word, the count, the offsets and four sizes: with 2 glyphs, 4 + 4 +
  // 8 + 16 = 32 bytes into the table.
  const std::size_t data = bitmaps.offset + 4 + 4 + 4 * static_cast<std::size_t>(nBitmaps) + 16;
  const int pad = 1 << (bFormat & 3);
  const bool bitMsb = (bFormat & 8) != 0;
  const int unit = 1 << ((bFormat >> 4) & 3);

  // Encodings.
  r.seek(encodings.offset, false);
  const std::uint32_t eFormat = r.u32le();
  r.seek(encodings.offset + 4, msb(eFormat));
  const int min2 = r.u16(), max2 = r.u16(), min1 = r.u16(), max1 = r.u16();
  (void)r.u16();  // default character
  if (r.bad || max2 < min2 || max1 < min1 || max2 > 255 || max1 > 255) {
    return refused("the PCF font is damaged");
  }
  PcfGlyphs glyphs;
  for (int b1 = min1; b1 <= max1; ++b1) {
    for (int b2 = min2; b2 <= max2; ++b2) {
      const std::uint16_t index = r.u16();
      // Leaves the inner loop only, but `bad` stays set, so the other rows end at once and the
      // font is refused below.
      if (r.bad) break;
      if (index == 0xFFFF || index >= metric.size()) continue;
      const Metric& m = metric[index];
      const int width = m.right - m.left;
      const int height = m.ascent + m.descent;
      if (width <= 0 || height <= 0 || width > 32 || height > 64) continue;
      // Whole bytes, rounded up to the padding: a width of 13 takes 2 bytes, or 4 when `pad` is 4.
      const int rowBytes = ((width + 7) / 8 + pad - 1) / pad * pad;
      const std::uint8_t* bits = r.bytes(data + offsets[index], static_cast<std::size_t>(rowBytes) * height);
      if (!bits) break;
      Font::Glyph g;
      g.width = static_cast<std::uint8_t>(cellWidth);
      std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
      for (int y = 0; y < height; ++y) {
        // With a font ascent of 14, a glyph of ascent 10 starts at row 4 of the cell.
        const int cellY = fontAscent - m.ascent + y;
        std::memcpy(row.data(), bits + static_cast<std::size_t>(y) * rowBytes, row.size());
        // Into most significant bit and byte first.
        if (msb(bFormat) != bitMsb && unit > 1) {
          // Where byte and bit order differ, the bytes of each unit are reversed: with a unit of
          // 4, 0 1 2 3 become 3 2 1 0.
          for (int u = 0; u + unit <= rowBytes; u += unit) {
            for (int k = 0; k < unit / 2; ++k) std::swap(row[u + k], row[u + unit - 1 - k]);
          }
        }
        if (!bitMsb) {
          for (auto& byte : row) {
            std::uint8_t v = 0;
            // Mirrors the byte, so 0x01 becomes 0x80.
            for (int k = 0; k < 8; ++k) v = static_cast<std::uint8_t>(v | ((byte >> k & 1) << (7 - k)));
            byte = v;
          }
        }
        if (cellY < 0 || cellY >= Font::kHeight) continue;
        for (int x = 0; x < width; ++x) {
          const int cellX = m.left + x;
          // Pixels beyond the cell are cut off; a negative `cellX` would also make the shift below
          // undefined.
          if (cellX < 0 || cellX >= cellWidth) continue;
          if (row[x / 8] & (0x80 >> (x % 8))) g.rows[cellY] |= static_cast<std::uint16_t>(0x8000u >> cellX);
        }
      }
      glyphs[static_cast<std::uint16_t>(b1 << 8 | b2)] = g;
    }
  }
  (void)sizes;
  if (r.bad) return refused("the PCF font is damaged");
  return glyphs;
}

}  // namespace mirudan::platform
