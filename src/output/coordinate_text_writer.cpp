/*
 * Buffers two points as one text record.
 */
#include "output/coordinate_text_writer.h"

#include "output/record_buffer.h"

namespace mirudan::output {

void CoordinateTextWriter::record(float x1, float y1, float x2, float y2) {
  RecordBuffer<80> rec;
  rec.pair(x1, y1).pair(x2, y2);
  out_.append(rec.view());
  // Comes last: when append throws, the count stays unchanged.
  ++records_;
}

}  // namespace mirudan::output
