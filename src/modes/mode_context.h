// What an input mode works with: the settings, the link, the view, the
// writers and the one EntityValues record of the run.
#pragma once

#include <optional>

#include "digitizer/digitizer_link.h"
#include "modes/drawing_view.h"
#include "modes/run_settings.h"
#include "output/coordinate_text_writer.h"
#include "output/dxf_writer.h"
#include "output/entity_values.h"
#include "platform/console/console.h"
#include "platform/features/feature_sink.h"
#include "platform/system/key_trap.h"

namespace mirudan::modes {

class TakeBack;

// Thrown by a mode's read when the link's input has ended (a replay has run
// out): the mode is left there, and the mode cycle ends the run.
struct InputEnded {};

struct ModeContext {
  const RunSettings& settings;
  digitizer::DigitizerLink& link;
  platform::Console& console;
  // Marked by F10 and the stops; asked at every step boundary.
  platform::KeyTrap& trap;
  DrawingView& view;
  output::DxfWriter& dxf;
  output::CoordinateTextWriter* text;  // null when the text-file flag is clear
  output::EntityValues& values;
  // The history BACKSPACE takes back from (null: BACKSPACE does nothing).
  TakeBack* takeBack = nullptr;
  // The map features kept beside the files (null: none).
  platform::FeatureSink* features = nullptr;

  // Reads the next record; the wait honours stop requests, and the step
  // boundary after the read honours F10 (the record is then not processed).
  // Throws InputEnded at the end of the input.
  digitizer::DigitizerRecord read();
  // Reads the next record where the mode can take back a step: a BACKSPACE
  // queued before the record or pressed while it is awaited ends the wait
  // instead, with nothing, and the record is read later. The step boundary
  // after it honours F10 as read() does, and the end of the input throws
  // InputEnded as there.
  std::optional<digitizer::DigitizerRecord> readOrTakeBack();
  // Reads the next record of an element in progress (a curve's stream), as
  // read() does. A BACKSPACE queued before it or pressed while it is awaited
  // stays queued for when the element has ended, and the status line says so.
  digitizer::DigitizerRecord readHoldingTakeBack();
  // A step boundary: throws platform::EndRequested when the run is to end.
  void boundary();
  // Hands a finished element to the map features, when they are kept.
  void feature(const platform::FeatureSink::Feature& f);
};

}  // namespace mirudan::modes
