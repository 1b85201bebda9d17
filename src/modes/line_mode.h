// Line input mode: a polyline digitized point by point, one press per point,
// finished open or closed back to its first point.
#pragma once

#include "modes/mode_context.h"

namespace mirudan::modes {

// The points of the line chain being built, in tablet millimetres. Point k
// (1 <= k <= n) is in slot k; slot 0 is never used. Emptying sets n to 0 and
// leaves the slots as they are.
struct PointChain {
  static constexpr int kCapacity = 100;

  float x[kCapacity + 1] = {};
  float y[kCapacity + 1] = {};
  float n = 0;
  // The first point of the whole outline. It is point 1 unless the outline
  // outgrew the chain and was carried on in a fresh chain; a closing press
  // closes back to it.
  float firstX = 0;
  float firstY = 0;

  int count() const;
  bool full() const { return count() >= kCapacity; }
  // Takes the point as point n + 1. The chain must not be full.
  void add(float px, float py);
  void empty() { n = 0; }
};

class LineMode {
 public:
  explicit LineMode(ModeContext& ctx) : ctx_(ctx) {}

  // Runs the mode until a record with code 4 arrives. Throws
  // platform::EndRequested when the key trap ends the run, InputEnded when
  // the link's input has ended.
  void run();

  const PointChain& chain() const { return chain_; }

 private:
  // Takes the point of a press with code 1 to 4 and acts on the code.
  void press(float code, float px, float py);
  // Shows the status word and the read-out of the chain's last point.
  void echo(const std::string& word);
  // Writes segments 1-2 ... (n-1)-n: text records, LINE records, blue.
  void writeSegments();
  // Writes the closing segment n-1' (LINE only) and draws it blue.
  void writeClosing();
  // The chain's element is written with this many LINE records.
  void finished(int lines);
  // The chain as a map feature, before the element is finished.
  void toFeatures(platform::FeatureSink::Kind kind);
  // BACKSPACE: the chain's last point, or with an empty chain the last
  // element of the run.
  void takeBack();
  // A press that needs a 101st slot: the 100 points are written as an open
  // polyline and a new chain starts at its last point.
  void carryOver();

  ModeContext& ctx_;
  PointChain chain_;
};

}  // namespace mirudan::modes
