// The DXF file: header from the fixed template, LINE and POINT entity records,
// trailer. Each record is built whole and appended to the file's buffer
// (written before every read of the tablet), and the writer knows where the
// last whole record ends, so that after a failure the file can be cut back
// to it and still be given its trailer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "entity_counts.h"
#include "output/buffered_file.h"
#include "output/record_buffer.h"
#include "output/entity_values.h"
#include "platform/system/files.h"
#include "platform/system/whole_files.h"

namespace mirudan::output {

// A POINT entity: its layer selector (1 is the ADD.LINE layer, any other
// value " 0-0"), colour number and position in real-world millimetres.
struct PointEntity {
  float selector = 0;
  float colour = 0;
  float x = 0, y = 0;
};

// The texts of the entity values last written, by role: two per axis (a
// LINE's two ends; its start is the end of the one before and the POINT's).
struct EntityMemo {
  SingleMemo<1> layer;
  SingleMemo<2> colour;
  SingleMemo<2> x;
  SingleMemo<2> y;
};

class DxfWriter {
 public:
  // The trailer's room is kept on the disk from the start, so a full disk
  // can never leave the file without it.
  explicit DxfWriter(platform::OutputFile& file);

  // The 274 header lines; the two $EXTMAX placeholders are extents (both 0)
  // times the scale denominator.
  void header(float scale);
  // Taking up a drawing of this station: its first `bytes` bytes (the
  // header and its records, without the trailer) copied from `from` in
  // place of the header, holding `counts` records.
  void resume(platform::ByteSource& from, std::uint64_t bytes, EntityCounts counts);
  // The LINE of the values: layer, linetype, colour, first and second point.
  void line(const EntityValues& v);
  void point(const PointEntity& p);
  // A LINE record and the POINT record that marks it, written together: the
  // two records of one element reach the file with one write, so neither
  // stands without the other.
  void lineWithPoint(const EntityValues& line, const PointEntity& mark);
  // " 0 ", "ENDSEC", " 0 ", "EOF": the buffered records are written first,
  // then the trailer with a write of its own (into the room kept for it).
  void trailer();
  // The linetype table's names, by linetype code.
  static constexpr std::array<std::string_view, 9> kLinetypeNames = {
      "CONTINUOUS", "DASHED1", "DASHED2", "DASHED3", "CENTER1", "CENTER2", "PHANTOM1", "PHANTOM2", "DOT"};
  static constexpr std::string_view kTrailer = " 0 \r\nENDSEC\r\n 0 \r\nEOF\r\n";
  static constexpr std::uint64_t kTrailerSize = kTrailer.size();

  // Bytes of the file up to the end of its last whole record, written or
  // buffered.
  std::uint64_t committed() const { return out_.length(); }
  bool headerWritten() const { return headerWritten_; }
  bool trailerWritten() const { return trailerWritten_; }
  // LINE and POINT records written whole so far (written or buffered).
  EntityCounts counts() const { return counts_; }
  // After a cut back: the records the file then holds.
  void setCounts(EntityCounts counts) { counts_ = counts; }

  // The buffered records to the file. Throws PlatformFailure.
  void flush() { out_.flush(); }
  BufferedFile& out() { return out_; }

  // Called after each entity record call (line, point, lineWithPoint): an
  // element of the drawing has ended in both files.
  void onElementEnd(std::function<void()> hook) { elementEnd_ = std::move(hook); }

 private:
  // Appends the whole records of one element and counts them.
  void send(std::string_view bytes, EntityCounts element);

  BufferedFile out_;
  EntityMemo memo_;
  std::function<void()> elementEnd_;
  bool headerWritten_ = false;
  bool trailerWritten_ = false;
  EntityCounts counts_;
};

}  // namespace mirudan::output
