// Everything an input mode works with, in memory: a scripted tablet behind a
// real DigitizerLink, the screen model and console, DXF and text writers over
// in-memory files, and the run's entity values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digitizer/digitizer_link.h"
#include "modes/drawing_view.h"
#include "modes/mode_context.h"
#include "output/coordinate_text_writer.h"
#include "output/dxf_writer.h"
#include "output/entity_values.h"
#include "platform/console/console.h"
#include "platform/system/files.h"
#include "platform/system/key_trap.h"
#include "platform/console/keyboard.h"
#include "platform/system/reactor.h"
#include "platform/screen/screen_model.h"
#include "modes/run_settings.h"
#include "support/memory_files.h"
#include "support/scripted_port.h"
#include "support/screen_text.h"

namespace mirudan::testsupport {

struct ModeRig {
  modes::RunSettings settings;
  platform::ScreenModel screen;
  platform::KeyTrap trap;
  platform::Keyboard keyboard{trap};  // never waited on
  platform::Reactor reactor{trap};    // never waited on
  platform::Console console{screen, keyboard, reactor};
  modes::DrawingView view{console, screen};
  mirudan::testsupport::MemoryFileSystem files;
  std::unique_ptr<platform::OutputFile> dxfFile = files.create("ZU.DXF");
  std::unique_ptr<platform::OutputFile> textFile = files.create("ZU.TXT");
  output::DxfWriter dxf{*dxfFile};
  output::CoordinateTextWriter textWriter{*textFile};
  output::EntityValues values;
  ScriptedPort* port = nullptr;  // owned by the link
  std::optional<digitizer::DigitizerLink> link;
  std::optional<modes::ModeContext> ctx;

  // Sets up the link and the context. Records are added through `port`
  // afterwards (or given here); the settings must be final before this.
  modes::ModeContext& start(std::vector<std::string> records = {}) {
    auto p = std::make_unique<ScriptedPort>(std::move(records));
    port = p.get();
    link.emplace(std::move(p), trap);
    // As in a run: the finished records reach the files before every read.
    link->beforeReceive([this] {
      textWriter.flush();
      dxf.flush();
    });
    ctx.emplace(modes::ModeContext{settings, *link, console, trap, view, dxf,
                                   settings.textFile ? &textWriter : nullptr, values});
    return *ctx;
  }

  // The files as they are once the program next reads the tablet or waits
  // (the records still buffered written first).
  std::string dxfBytes() {
    dxf.flush();
    return files.contents("ZU.DXF");
  }
  std::string textBytes() {
    textWriter.flush();
    return files.contents("ZU.TXT");
  }
  std::string row(int r) const { return rowBytes(screen, r); }
  int pixel(int x, int y) const { return screen.pixel(x, y); }
  // How many pixels hold the colour.
  int countColour(int colour) const {
    int n = 0;
    for (int i = 0; i < platform::ScreenModel::kWidth * platform::ScreenModel::kHeight; ++i) {
      if (screen.pixels()[i] == colour) ++n;
    }
    return n;
  }
};

// A mode of one kind run with the rig: the one way the mode tests run a mode.
template <class Mode>
struct ModeRun : ModeRig {
  // Runs a fresh mode over the records (more can be added through `port`
  // before); true when it returned on code 4, false when the run ended (the
  // records ran out or the end key was pressed). The mode stays for the
  // checks after the run.
  bool run(std::vector<std::string> records = {}) {
    start(std::move(records));
    return visit();
  }
  // Runs the mode again over what the port still holds (after start() or an
  // earlier visit, as the mode cycle comes back to it); created on the first
  // visit.
  bool visit() {
    if (!mode) mode.emplace(*ctx);
    try {
      mode->run();
      return true;
    } catch (const platform::EndRequested&) {
      return false;
    } catch (const modes::InputEnded&) {
      return false;
    }
  }
  std::optional<Mode> mode;
};

// The bytes of records as the writers' formats give them, for values whose
// item text is given ("6170" becomes " 6170 "; "-12.5" becomes "-12.5 ").
inline std::string item(const std::string& v) { return (v[0] == '-' ? v : " " + v) + " "; }
inline std::string dxfLine(const std::string& x1, const std::string& y1, const std::string& x2,
                           const std::string& y2) {
  std::string s;
  for (const std::string& l : {std::string(" 0 "), std::string("LINE"), std::string(" 8 "), item("0"),
                               std::string(" 6 "), std::string("CONTINUOUS"), std::string(" 62 "), item("1"),
                               std::string(" 10 "), item(x1), std::string(" 20 "), item(y1),
                               std::string(" 11 "), item(x2), std::string(" 21 "), item(y2)}) {
    s += l + "\r\n";
  }
  return s;
}
inline std::string dxfPoint(const std::string& layer, const std::string& colour, const std::string& x,
                            const std::string& y) {
  std::string s;
  for (const std::string& l : {std::string(" 0 "), std::string("POINT"), std::string(" 8 "), layer,
                               std::string(" 62 "), item(colour), std::string(" 10 "), item(x),
                               std::string(" 20 "), item(y)}) {
    s += l + "\r\n";
  }
  return s;
}
inline std::string textRecord(const std::string& x1, const std::string& y1, const std::string& x2,
                              const std::string& y2) {
  return item(x1) + item(y1) + "\r\n" + item(x2) + item(y2) + "\r\n";
}
// How many times `needle` occurs in `hay`.
inline int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace mirudan::testsupport
