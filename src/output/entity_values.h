// The values last handed to the output writers: one record for the whole run,
// all zero at its start, written by the input modes and read by the writers.
#pragma once

namespace mirudan::output {

struct EntityValues {
  float layer = 0;     // layer value (a LINE's layer, a POINT's layer selector)
  float linetype = 0;  // linetype code 0 to 8
  float colour = 0;    // colour number
  float x1 = 0, y1 = 0;  // first point, real-world millimetres
  float x2 = 0, y2 = 0;  // second point, real-world millimetres
};

}  // namespace mirudan::output
