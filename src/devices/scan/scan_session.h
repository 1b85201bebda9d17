// A run's scan tablet (MIRUDAN_COM1=scan:PATH): the scan, and what moves the
// pointer over it, the sheet window's mouse (a ScanTablet the window feeds)
// or a pointer file (MIRUDAN_POINTER). Opened before anything is shown, so a
// scan or pointer file that cannot be used stops the run at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/scan/pointer_file.h"
#include "devices/scan/scan_tablet.h"
#include "maps/maps_library.h"
#include "platform/port/port.h"
#include "platform/sheet/sheet_image.h"
#include "platform/system/reactor.h"
#include "snap/sheet_snapping.h"

namespace mirudan::platform {

struct ScanSettings {
  std::string scanPath;           // the scan (UTF-8)
  std::optional<double> dpi;      // MIRUDAN_SCAN_DPI, over the file's
  std::string pointerPath;        // MIRUDAN_POINTER, or empty: the mouse
  std::string pointerRecordPath;  // MIRUDAN_POINTER_RECORD, or empty
  bool snap = false;              // MIRUDAN_SNAP=ink
  int snapRadius = 10;            // MIRUDAN_SNAP_RADIUS, screen pixels
};

class ScanSession {
 public:
  // Why a session could not be had: the scan, or the pointer file, and what
  // is wrong with it (one line naming neither the setting nor the file,
  // which the caller puts in front).
  struct Refusal {
    bool pointerFile = false;
    std::string why;
  };

  // Opens the scan and reads the pointer file. Returns null with `refusal`
  // set. Touches no file.
  static std::unique_ptr<ScanSession> open(const ScanSettings& settings, const maps::MapsLibrary& maps,
                                           Reactor& reactor, Refusal& refusal);

  SheetImage& image() { return *image_; }
  SheetMapping mapping() const { return SheetMapping::of(*image_); }
  // The tablet the sheet window's mouse drives, or null when a pointer file
  // drives it. The owner adds it to the reactor.
  ScanTablet* liveTablet() { return live_.get(); }
  // Ink snapping on the scan, on or off as the settings start it; the sheet
  // window switches it and gives it the zoom.
  snap::SheetSnapping& snap() { return *snap_; }
  // The maps module's table the scan was opened with.
  const maps::MapsLibrary& maps() const { return *maps_; }

  // The tablet's port: the pointer file's, or the live tablet's. The pointer
  // record file is created here. Throws PlatformFailure.
  std::unique_ptr<Port> openPort();

 private:
  ScanSession() = default;

  ScanSettings settings_;
  const maps::MapsLibrary* maps_ = nullptr;
  std::unique_ptr<SheetImage> image_;
  std::optional<std::vector<PointerEvent>> events_;
  std::unique_ptr<ScanTablet> live_;
  std::unique_ptr<snap::SheetSnapping> snap_;
};

}  // namespace mirudan::platform
