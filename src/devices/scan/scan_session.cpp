/*
 * Prepares a scan run in two steps: open loads the scan, its snapping and the pointer source, and
 * openPort later hands out the port fed by that source. In a session that open returns, either
 * live_ or events_ is filled, and openPort chooses by live_. The scan is opened first because both
 * the snapping and the mapping are derived from it.
 */
#include "devices/scan/scan_session.h"

#include "devices/scan/pointer_file_port.h"

namespace mirudan::platform {

std::unique_ptr<ScanSession> ScanSession::open(const ScanSettings& settings, const maps::MapsLibrary& maps,
                                               Reactor& reactor, Refusal& refusal) {
  std::unique_ptr<ScanSession> session(new ScanSession());
  session->settings_ = settings;
  session->maps_ = &maps;
  session->image_ = maps.openScan(settings.scanPath, settings.dpi, refusal.why);
  if (!session->image_) {
    refusal.pointerFile = false;
    return nullptr;
  }
  session->snap_ = maps.sheetSnap(*session->image_, settings.snap, settings.snapRadius);
  if (!settings.pointerPath.empty()) {
    session->events_ = readPointerFile(settings.pointerPath, refusal.why);
    if (!session->events_) {
      refusal.pointerFile = true;
      return nullptr;
    }
  } else {
    session->live_ = std::make_unique<ScanTablet>(reactor, session->mapping());
    session->live_->setSnap(session->snap_.get());
  }
  return session;
}

std::unique_ptr<Port> ScanSession::openPort() {
  std::unique_ptr<PointerRecorder> recorder;
  if (!settings_.pointerRecordPath.empty()) {
    // The live pointer's times count from now; a pointer file's events keep
    // their own.
    recorder = std::make_unique<PointerRecorder>(settings_.pointerRecordPath, live_ ? monotonicMs() : 0);
  }
  if (live_) {
    live_->setRecorder(std::move(recorder));
    return live_->openPort();
  }
  auto port = std::make_unique<PointerFilePort>(*events_, mapping(), std::move(recorder));
  // The port gets a bare pointer to the snapping, which the session keeps owning, so the session
  // has to outlive the port.
  port->setSnap(snap_.get());
  return port;
}

}  // namespace mirudan::platform
