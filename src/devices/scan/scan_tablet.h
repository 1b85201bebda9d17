// The scan as the tablet (MIRUDAN_COM1=scan:PATH): the pointer over the scan
// is the cursor. Its scan position (u, v) is the sheet point x = u / dpi *
// 25.4 mm, y = (H - v) / dpi * 25.4 mm, sent in tablet units (0.1 mm) with
// three decimals, through the built-in tablet's engine (records tagged
// "SC"): one record a press in the point setting, one every 20 ms in the
// stream setting. A button pressed while the pointer is off the scan is not
// a press, nor does it become one when the pointer comes onto the scan.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/scan/pointer_file.h"
#include "devices/port/protocol_tablet.h"
#include "devices/port/tablet_engine.h"
#include "platform/sheet/sheet_image.h"
#include "snap/sheet_snapping.h"

namespace mirudan::platform {

// Feeds a tablet engine the pointer on a scan: the position, then the
// buttons that went down or up.
class ScanCursor {
 public:
  explicit ScanCursor(const SheetMapping& mapping) : mapping_(mapping) {}

  // The pointer at scan position (u, v), rounded to the thousandth of a
  // pixel, with `buttons` (PointerButton bits) held.
  void update(TabletEngine& engine, double u, double v, unsigned buttons);

  const SheetMapping& mapping() const { return mapping_; }

  // Ink snapping (none: the positions as they come): a press is drawn onto
  // the ink in the point setting, each position while a button is held in
  // the stream setting.
  void setSnap(snap::SheetSnapping* snap) { snap_ = snap; }

 private:
  SheetMapping mapping_;
  snap::SheetSnapping* snap_ = nullptr;
  unsigned down_ = 0;     // the buttons held at the last update
  unsigned pressed_ = 0;  // those of them pressed on the scan: the engine holds them
};

// The scan tablet the sheet window drives: a ProtocolTablet whose cursor is
// the mouse over the scan (the window calls pointerAt, press and release).
class ScanTablet : public ProtocolTablet {
 public:
  // Where a button comes from: the left mouse button and the key Z are both
  // Z, each held on its own.
  enum class ButtonSource : std::uint8_t { Mouse, KeyZ, Key1, Key2, Key3 };

  // Throws PlatformFailure (device unavailable) when the socket pair cannot
  // be had.
  ScanTablet(Reactor& reactor, const SheetMapping& mapping);

  // From now on every change of the pointer is written by `recorder` (none:
  // not written).
  void setRecorder(std::unique_ptr<PointerRecorder> recorder) { recorder_ = std::move(recorder); }

  // The pointer at scan position (u, v), in pixels with fractions.
  void pointerAt(double u, double v);
  void press(ButtonSource source);
  void release(ButtonSource source);

  const SheetMapping& mapping() const { return cursor_.mapping(); }
  // Ink snapping of the records (null: none); the pointer record keeps the
  // pointer's own positions.
  void setSnap(snap::SheetSnapping* snap) { cursor_.setSnap(snap); }
  // The cursor's position in tablet units, as the records give it.
  double unitsX() const { return engine_.unitsX(); }
  double unitsY() const { return engine_.unitsY(); }
  // The cursor buttons held now (PointerButton bits).
  unsigned buttons() const;

 private:
  void changed();

  ScanCursor cursor_;
  std::unique_ptr<PointerRecorder> recorder_;
  std::array<bool, 5> held_{};
  double u_ = 0;
  double v_ = 0;
};

}  // namespace mirudan::platform
