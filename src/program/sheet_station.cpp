/*
 * Ties the sheet window to the tablet and to the image levels it draws. Mouse and key input from
 * the window goes through a SheetCursor, whose two adapters here translate positions and button
 * sources for the built-in tablet or the scan tablet. SheetStation creates the window on the first
 * open() and registers it with the reactor, then obtains the levels and hands them over. Settings
 * made before the window exists are remembered and applied when it is created.
 */
#include "program/sheet_station.h"

#include <cstdio>

#include "devices/scan/sheet_levels.h"
#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

class VirtualSheetCursor : public SheetCursor {
 public:
  // Keeps a reference to the tablet, which must outlive the cursor, but its own copy of the
  // mapping.
  VirtualSheetCursor(VirtualTablet& tablet, const SheetMapping& mapping) : tablet_(tablet), mapping_(mapping) {}
  void pointerAt(double u, double v) override {
    // The built-in tablet takes the pointer in the station's screen pixels.
    const double xmm = mapping_.unitsX(u) / SheetMapping::kUnitsPerMm;
    const double ymm = mapping_.unitsY(v) / SheetMapping::kUnitsPerMm;
    // Scales by 0.75 pixel per millimetre and flips y, since screen y grows downwards: (0, 0) mm
    // lands on (170, 360), and (100, 200) mm on (245, 210).
    tablet_.pointerAt(static_cast<float>(0.75 * xmm + 170), static_cast<float>(360 - 0.75 * ymm));
  }
  void press(Source source) override { tablet_.press(sourceOf(source)); }
  void release(Source source) override { tablet_.release(sourceOf(source)); }

 private:
  static VirtualTablet::ButtonSource sourceOf(Source s) {
    switch (s) {
      case Source::Mouse: return VirtualTablet::ButtonSource::Mouse;
      case Source::KeyZ: return VirtualTablet::ButtonSource::KeyZ;
      case Source::Key1: return VirtualTablet::ButtonSource::Key1;
      case Source::Key2: return VirtualTablet::ButtonSource::Key2;
      case Source::Key3: return VirtualTablet::ButtonSource::Key3;
    }
    // Reached only by a value outside the cases above, which then counts as the mouse.
    return VirtualTablet::ButtonSource::Mouse;
  }
  VirtualTablet& tablet_;
  SheetMapping mapping_;
};

// Passes sheet positions to the tablet unconverted; only the button sources need translating.
class ScanSheetCursor : public SheetCursor {
 public:
  explicit ScanSheetCursor(ScanTablet& tablet) : tablet_(tablet) {}
  void pointerAt(double u, double v) override { tablet_.pointerAt(u, v); }
  void press(Source source) override { tablet_.press(sourceOf(source)); }
  void release(Source source) override { tablet_.release(sourceOf(source)); }

 private:
  static ScanTablet::ButtonSource sourceOf(Source s) {
    switch (s) {
      case Source::Mouse: return ScanTablet::ButtonSource::Mouse;
      case Source::KeyZ: return ScanTablet::ButtonSource::KeyZ;
      case Source::Key1: return ScanTablet::ButtonSource::Key1;
      case Source::Key2: return ScanTablet::ButtonSource::Key2;
      case Source::Key3: return ScanTablet::ButtonSource::Key3;
    }
    return ScanTablet::ButtonSource::Mouse;
  }
  ScanTablet& tablet_;
};

}  // namespace

std::unique_ptr<SheetCursor> scanSheetCursor(ScanTablet& tablet) { return std::make_unique<ScanSheetCursor>(tablet); }

std::unique_ptr<SheetCursor> virtualSheetCursor(VirtualTablet& tablet, const SheetMapping& mapping) {
  return std::make_unique<VirtualSheetCursor>(tablet, mapping);
}

SheetStation::SheetStation(Keyboard& keyboard, Reactor& reactor, WindowDisplay& station, SheetImage* scan,
                           std::string scanPath, SheetCursor* cursor, const maps::MapsLibrary* maps)
    : keyboard_(keyboard),
      reactor_(reactor),
      scan_(scan),
      maps_(maps),
      scanPath_(std::move(scanPath)),
      cursor_(cursor),
      mapping_(scan ? SheetMapping::of(*scan) : blankSheetMapping()) {
  station.setSheetKey([this] {
    try {
      // A failure is reported here and the run goes on; direct callers of open() get the exception
      // instead.
      open();
    } catch (const PlatformFailure& failure) {
      std::fprintf(stderr, "mirudan: the sheet window cannot be opened: %s\n", escapeUnprintable(failure.detail()).c_str());
    }
  });
}

// Runs before the members are destroyed, so the window goes while the overlay and levels it was
// given still exist.
SheetStation::~SheetStation() { restore(); }

void SheetStation::setSnap(snap::SheetSnapping* snap) {
  snap_ = snap;
  if (window_) window_->setSnap(snap_);
}

void SheetStation::open() {
  // If creating the window throws, window_ stays null and the next call tries again from the
  // start.
  if (window_) {
    window_->open();
  } else {
    std::string name = scan_ ? scanPath_ : std::string("blank sheet");
    window_ = makeSheetWindow(keyboard_, overlay_, mapping_, cursor_, "mirudan sheet: " + name);
    window_->setKeysAreButtons(keysAreButtons_);
    window_->setSnap(snap_);
    reactor_.add(window_.get());
  }
  if (levels_) return;
  if (!scan_ || !maps_) {
    levels_ = blankSheetLevels(mapping_);
  } else {
    const LevelsPlan plan = maps_->planLevels(*scan_, scanPath_, std::string(), kMemoryPixels);
    std::string note;
    SheetWindow* w = window_.get();
    // The wording follows the plan: a cache not yet built is announced as building, anything else
    // as reading.
    const char* what = plan.source == LevelsSource::Cache && !plan.built ? "Building the reduced levels (once)"
                                                                          : "Reading the sheet";
    const auto progress = [w, what](double done) { return w->showProgress(done, what); };
    if (plan.source != LevelsSource::InPlace) w->showProgress(0, what);
    levels_ = maps_->openLevels(*scan_, plan, progress, note);
    if (!note.empty()) std::fprintf(stderr, "mirudan: %s\n", escapeUnprintable(note).c_str());
    // Stopped (the window closed while they were built): a white sheet
    // until the window is opened again, which builds them anew.
  }
  // The station keeps ownership and the window gets a bare pointer, null after a stopped build.
  window_->setLevels(levels_.get());
}

void SheetStation::present() {
  if (window_) window_->present();
}

void SheetStation::setKeysAreButtons(bool on) {
  keysAreButtons_ = on;
  if (window_) window_->setKeysAreButtons(on);
}

void SheetStation::restore() {
  if (!window_) return;
  // Leaves the reactor before being destroyed, so no dangling pointer stays registered. A repeated
  // call returns above.
  reactor_.remove(window_.get());
  window_->restore();
  window_.reset();
}

}  // namespace mirudan::platform
