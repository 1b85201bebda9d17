// The tablet's protocol, as the built-in tablet and a pen tablet speak it to
// the digitizer link: it takes the commands and makes the record lines. It
// owns no descriptor and reads no clock; its owner hands it the commands, the
// cursor's position and buttons and the time, and sends what it made.
//
// Commands end with CR: "SC6350,4620", "OC0" and "ST" are taken and ignored,
// "PO" chooses the point setting, "SW" the stream setting; anything else is
// ignored. Records are "TAG,X,Y,B\r\n" in tablet units (0.1 mm), B the
// button code (0 none, 1 Z, 2 button 1, 3 button 2, 4 button 3). In the
// point setting one record goes out for each press, at the cursor; in the
// stream setting one record every 20 ms with the held button's code (the one
// pressed last while several are held), or 0 when none is held. A cursor out
// of proximity sends nothing. The tablet starts in the point setting.
//
// X and Y are whole units, or, for a tablet that resolves finer (a scan),
// units with up to three decimals, trailing zeros dropped ("1234.5").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirudan::platform {

class TabletEngine {
 public:
  static constexpr int kStreamPeriodMs = 20;
  enum class Setting : std::uint8_t { Point, Stream };

  enum class Resolution : std::uint8_t { WholeUnits, Thousandths };

  explicit TabletEngine(std::string tag, Resolution resolution = Resolution::WholeUnits)
      : tag_(std::move(tag)), resolution_(resolution) {}

  // Bytes the system sent, at time `nowMs`; a command may be split over
  // several calls.
  void takeCommandBytes(std::string_view bytes, std::int64_t nowMs);

  // The cursor's position in tablet units: whole units, or with the
  // Thousandths resolution any value (rounded to 0.001 in the records).
  void moveTo(double x, double y);
  // A button goes down or up. `source` tells apart what can be held on its
  // own (two sources may report the same code); `code` is 1 to 4.
  void press(int source, int code);
  void release(int source);
  // The cursor enters or leaves proximity. Leaving lets go of every button
  // and forgets a tap not yet reported.
  void setProximity(bool in, std::int64_t nowMs);

  // Sends the stream record when it is due.
  void tick(std::int64_t nowMs);
  // Milliseconds until tick() has a record to send, -1 for none.
  int timeoutMs(std::int64_t nowMs) const;

  // The record bytes made since the last call.
  std::string takeOutput();

  Setting setting() const { return setting_; }
  bool inProximity() const { return proximity_; }
  std::int32_t x() const { return static_cast<std::int32_t>(x_); }
  std::int32_t y() const { return static_cast<std::int32_t>(y_); }
  double unitsX() const { return x_; }
  double unitsY() const { return y_; }

  // A value with at most three decimals, trailing zeros dropped ("12.5",
  // "7", never "-0").
  static std::string decimalText(double value);
  // The code the stream setting reports now.
  int heldCode() const;

 private:
  struct Held {
    int source;
    int code;
  };
  void command(const std::string& text, std::int64_t nowMs);
  void record(int code);

  std::string tag_;
  Setting setting_ = Setting::Point;
  bool proximity_ = true;
  std::string pending_;  // a command not yet ended by CR
  std::string output_;
  std::vector<Held> held_;  // in the order pressed
  int tapped_ = 0;  // the code of the last press in the stream setting, until a record reports it
  Resolution resolution_;
  double x_ = 0;
  double y_ = 0;
  std::int64_t nextStreamMs_ = 0;
};

}  // namespace mirudan::platform
