// The tablet a run reads, as one typed value. The settings make it from
// MIRUDAN_COM1's text; everything else switches on its type and never reads
// the text. A new kind of tablet is one more alternative here, a case where
// the port is opened, and a row in the settings' table.
#pragma once

#include <string>
#include <variant>

namespace mirudan::platform {

// A serial device (/dev/ttyS0, /dev/ttyUSB0, ...).
struct SerialTablet {
  std::string path;
  bool operator==(const SerialTablet&) const = default;
};

// A file (or a pipe) whose bytes are what the tablet sends; paced, they come
// no faster than the serial line carries them.
struct ReplayTablet {
  std::string path;
  bool paced = false;
  bool operator==(const ReplayTablet&) const = default;
};

// The built-in tablet: the window's pointer is the cursor.
struct BuiltInTablet {
  bool operator==(const BuiltInTablet&) const = default;
};

// The first pen tablet found among the input devices.
struct FoundPenTablet {
  bool operator==(const FoundPenTablet&) const = default;
};

// A given evdev input device (/dev/input/eventN, /dev/input/by-id/...).
struct EvdevTablet {
  std::string path;
  bool operator==(const EvdevTablet&) const = default;
};

// A pen tablet recorded by evemu-record, replayed through the pen's path.
struct EvemuTablet {
  std::string path;
  bool operator==(const EvemuTablet&) const = default;
};

// A scanned sheet (PNG, JPEG, TIFF): the pointer over the scan is the cursor.
struct ScannedSheet {
  std::string path;
  bool operator==(const ScannedSheet&) const = default;
};

using TabletSource =
    std::variant<SerialTablet, ReplayTablet, BuiltInTablet, FoundPenTablet, EvdevTablet, EvemuTablet, ScannedSheet>;

// Builds the visitor of a TabletSource from one lambda per alternative.
template <class... Cases>
struct TabletCases : Cases... {
  using Cases::operator()...;
};
template <class... Cases>
TabletCases(Cases...) -> TabletCases<Cases...>;

}  // namespace mirudan::platform
