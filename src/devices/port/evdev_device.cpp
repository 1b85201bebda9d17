/*
 * Finds and opens a pen tablet through libevdev, together with the pad that hangs on the same
 * hardware. openPenDevice() either takes a given path or walks a list of candidates; both ways
 * check the axes, look for the pad and hand back a PenDevice, or throw PlatformFailure with a text
 * for the user. The search reaches devices through the EvdevAccess it is given, and systemEvdev()
 * is the one backed by the real system. udev's marks decide where they exist, and the event codes
 * a device reports decide otherwise.
 */
#include "devices/port/evdev_device.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

// The character devices of the input subsystem (INPUT_MAJOR).
constexpr unsigned kInputMajor = 13;

// Owns both the descriptor and the libevdev handle. A copy would free and close them twice, hence
// the deleted copy operations.
class LibevdevDevice : public EvdevDevice {
 public:
  LibevdevDevice(int fd, libevdev* dev) : fd_(fd), dev_(dev) {}
  ~LibevdevDevice() override {
    // libevdev_free() does not close the descriptor it was given, so that takes a separate step.
    libevdev_free(dev_);
    ::close(fd_);  // gives a grab back, if one is held
  }
  LibevdevDevice(const LibevdevDevice&) = delete;
  LibevdevDevice& operator=(const LibevdevDevice&) = delete;

  int fd() const override { return fd_; }
  std::string name() const override {
    const char* n = libevdev_get_name(dev_);
    return n ? n : "";
  }
  bool hasEvent(unsigned type, unsigned code) const override { return libevdev_has_event_code(dev_, type, code); }
  AbsAxis absAxis(unsigned code) const override {
    // Null for an axis the device lacks. checkAxes() and looksLikePad() ask hasEvent() first and
    // so never judge a default AbsAxis.
    const input_absinfo* a = libevdev_get_abs_info(dev_, code);
    if (!a) return {};
    return AbsAxis{a->minimum, a->maximum, a->resolution};
  }
  // Answers from the state libevdev keeps, which advances as next() takes events; the device
  // itself is not asked.
  int value(unsigned type, unsigned code) const override { return libevdev_get_event_value(dev_, type, code); }
  int grab(bool on) override { return libevdev_grab(dev_, on ? LIBEVDEV_GRAB : LIBEVDEV_UNGRAB); }
  // Returns 1 with ev filled, 0 when nothing is waiting, or a negative errno. ev is left untouched
  // unless 1 is returned.
  int next(InputEvent& ev) override {
    input_event e{};
    // After a dropped report (SYN_DROPPED) libevdev hands out the events
    // that bring the state up to date; they are taken like any other.
    int rc = libevdev_next_event(dev_, syncing_ ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL, &e);
    // In normal mode this status announces a dropped report; in sync mode it comes with each
    // catching-up event. Either way the next read must be a sync read.
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      syncing_ = true;
    } else if (rc == -EAGAIN && syncing_) {
      syncing_ = false;
      // In sync mode -EAGAIN means only that the catching up is finished. Returning 0 here would
      // leave events already waiting in the normal queue unread.
      return next(ev);
    } else if (rc == -EAGAIN) {
      return 0;
    } else if (rc < 0) {
      return rc;
    }
    // The SYN_DROPPED event is only the marker, so the call goes straight on to the first
    // catching-up event.
    if (rc == LIBEVDEV_READ_STATUS_SYNC && e.type == EV_SYN && e.code == SYN_DROPPED) return next(ev);
    // Widened to 64 bits before multiplying, so the product cannot overflow a 32-bit seconds
    // field: 2 s and 500 us give 2000500.
    ev.timeUs = static_cast<std::int64_t>(e.input_event_sec) * 1000000 + e.input_event_usec;
    ev.type = e.type;
    ev.code = e.code;
    ev.value = e.value;
    return 1;
  }

 private:
  int fd_;
  libevdev* dev_;
  bool syncing_ = false;
};

struct UdevMarks {
  bool tablet = false;  // ID_INPUT_TABLET
  bool pad = false;     // ID_INPUT_TABLET_PAD
};

// udev's entry for a character device, nothing when it has none (no udev,
// as in many containers).
std::optional<UdevMarks> udevMarks(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  char entry[64];
  // The entry is named by device number, not by path: major 13, minor 69 is looked up as c13:69.
  std::snprintf(entry, sizeof entry, "/run/udev/data/c%u:%u", major(st.st_rdev), minor(st.st_rdev));
  std::ifstream in(entry);
  if (!in) return std::nullopt;
  UdevMarks m;
  for (std::string line; std::getline(in, line);) {
    if (line == "E:ID_INPUT_TABLET=1") m.tablet = true;
    if (line == "E:ID_INPUT_TABLET_PAD=1") m.pad = true;
  }
  // An entry without either mark still yields a value with both false, which says "not a tablet";
  // nullopt means udev knows nothing.
  return m;
}

class SystemEvdev : public EvdevAccess {
 public:
  bool isInputDevice(const std::string& path) override {
    struct stat st {};
    // stat() follows links, so a by-id or by-path link counts as the device it points to.
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kInputMajor;
  }
  std::vector<std::string> candidates() override { return eventDeviceCandidates("/dev/input"); }
  std::optional<bool> udevTablet(const std::string& path) override {
    std::optional<UdevMarks> m = udevMarks(path);
    if (!m) return std::nullopt;
    // A pad can carry both marks, so the tablet mark alone does not make a pen.
    return m->tablet && !m->pad;
  }
  std::optional<bool> udevPad(const std::string& path) override {
    std::optional<UdevMarks> m = udevMarks(path);
    if (!m) return std::nullopt;
    return m->pad;
  }
  std::vector<std::string> siblings(const std::string& path) override {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Resolves a link to its eventN name, the form the sysfs entries below are compared with.
    const std::string self = fs::path(fs::canonical(path, ec)).filename().string();
    if (ec) return {};
    auto parentOf = [](const std::string& event) {
      std::error_code e;
      // The first "device" leads from eventN to its input device, the second to the hardware
      // behind that, which pen and pad have in common.
      fs::path p = fs::canonical(fs::path("/sys/class/input") / event / "device" / "device", e);
      return e ? std::string() : p.string();
    };
    const std::string parent = parentOf(self);
    std::vector<std::string> out;
    // Without this, devices that have no hardware parent would all compare equal on the empty
    // string and pass for siblings.
    if (parent.empty()) return out;
    for (auto it = fs::directory_iterator("/sys/class/input", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.rfind("event", 0) != 0 || name == self || parentOf(name) != parent) continue;
      out.push_back("/dev/input/" + name);
    }
    // Directory order is unspecified; sorting makes openPad() try the siblings in the same order
    // each time.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<EvdevDevice> open(const std::string& path, int& error) override {
    // O_NONBLOCK is what lets next() report an empty queue instead of blocking the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
      ::close(fd);
      // ENOTTY serves as the mark for "not an evdev device", which openPenDevice() turns into its
      // own message.
      error = ENOTTY;
      return nullptr;
    }
    libevdev* dev = nullptr;
    int rc = libevdev_new_from_fd(fd, &dev);
    if (rc < 0) {
      ::close(fd);
      // libevdev returns negative errno values. EINVAL joins the ENOTTY case, the others are
      // passed on with the sign turned.
      error = -rc == EINVAL ? ENOTTY : -rc;
      return nullptr;
    }
    return std::make_unique<LibevdevDevice>(fd, dev);
  }
};

// The number at the end of "eventN", for the order of /dev/input/eventN.
long eventNumber(const std::string& name) { return std::strtol(name.c_str() + 5, nullptr, 10); }

std::string permissionHint() {
  return "; add your user to the input group (sudo adduser $USER input) and log in again";
}

// Being noreturn, it lets callers go on after a failed check without a return of their own.
[[noreturn]] void unavailable(const std::string& detail) {
  throw PlatformFailure(FailureKind::DeviceUnavailable, detail);
}

// A tablet's pen: absolute X and Y, and a pen tool or a stylus button, and
// not a pad (which reports BTN_STYLUS too).
bool looksLikePen(const EvdevDevice& d) {
  return d.hasEvent(EV_ABS, ABS_X) && d.hasEvent(EV_ABS, ABS_Y) &&
         (d.hasEvent(EV_KEY, BTN_TOOL_PEN) || d.hasEvent(EV_KEY, BTN_STYLUS)) && !looksLikePad(d);
}

// A pad by udev's word where it has one, else by its shape.
bool isPad(const EvdevDevice& d, const std::string& path, EvdevAccess& access) {
  std::optional<bool> udev = access.udevPad(path);
  return udev ? *udev : looksLikePad(d);
}

// Opens the pad beside the pen, if there is one that can be opened.
void openPad(PenDevice& pen, EvdevAccess& access) {
  // The pad is optional: a sibling that fails to open is skipped without a message, and pen.pad
  // stays null when none fits.
  for (const std::string& path : access.siblings(pen.path)) {
    int error = 0;
    std::unique_ptr<EvdevDevice> d = access.open(path, error);
    if (d && isPad(*d, path, access)) {
      pen.pad = std::move(d);
      pen.padPath = path;
      return;
    }
  }
}

void checkAxes(const EvdevDevice& d, const std::string& path) {
  if (!d.hasEvent(EV_ABS, ABS_X) || !d.hasEvent(EV_ABS, ABS_Y)) {
    unavailable(path + ": " + d.name() + " reports no absolute position (ABS_X and ABS_Y): not a tablet");
  }
  for (unsigned code : {unsigned{ABS_X}, unsigned{ABS_Y}}) {
    AbsAxis a = d.absAxis(code);
    // Millimetres come from dividing by the resolution, so zero is refused, as is an empty range.
    // An axis of 0..21600 at 100 units per millimetre spans 216 mm.
    if (a.resolution <= 0 || a.maximum <= a.minimum) {
      unavailable(path + ": " + d.name() + " reports no resolution in units per millimetre for " +
                  (code == ABS_X ? "ABS_X" : "ABS_Y") + ", so its position cannot be had in millimetres");
    }
  }
}

}  // namespace

bool looksLikePad(const EvdevDevice& d) {
  bool buttons = false;
  for (unsigned code = BTN_0; code <= BTN_9; ++code) buttons = buttons || d.hasEvent(EV_KEY, code);
  for (unsigned code : {unsigned{BTN_LEFT}, unsigned{BTN_RIGHT}, unsigned{BTN_FORWARD}, unsigned{BTN_BACK}})
    buttons = buttons || d.hasEvent(EV_KEY, code);
  if (!buttons || d.hasEvent(EV_KEY, BTN_TOOL_PEN)) return false;
  // A missing axis passes, and so does a placeholder of 0..1; a real position axis such as
  // 0..21600 does not.
  auto unitAxis = [&d](unsigned code) {
    if (!d.hasEvent(EV_ABS, code)) return true;
    AbsAxis a = d.absAxis(code);
    return a.minimum >= 0 && a.maximum <= 1;
  };
  return d.hasEvent(EV_ABS, ABS_MISC) || (unitAxis(ABS_X) && unitAxis(ABS_Y));
}

EvdevAccess& systemEvdev() {
  static SystemEvdev access;
  return access;
}

std::vector<std::string> eventDeviceCandidates(const std::string& inputDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  // Links and eventN names of one device resolve to the same path, which is kept once, at its
  // first and so most preferred place.
  auto add = [&out](const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    if (ec) return;
    std::string s = real.string();
    if (real.filename().string().rfind("event", 0) != 0) return;
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  // A missing directory sets ec and ends its loop at once, leaving the plain eventN names below to
  // supply the list.
  for (const char* sub : {"by-id", "by-path"}) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(fs::path(inputDir) / sub, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->path().filename().string().find("event") != std::string::npos) names.push_back(it->path());
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) add(n);
  }
  std::vector<fs::path> events;
  std::error_code ec;
  for (auto it = fs::directory_iterator(inputDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("event", 0) == 0 && name.size() > 5 &&
        std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      events.push_back(it->path());
    }
  }
  // Ordered by number, since as text event10 would come before event2.
  std::sort(events.begin(), events.end(), [](const fs::path& a, const fs::path& b) {
    return eventNumber(a.filename().string()) < eventNumber(b.filename().string());
  });
  for (const auto& e : events) add(e);
  return out;
}

PenDevice openPenDevice(const EvdevTablet& source, EvdevAccess& access) {
  const std::string& path = source.path;
  int error = 0;
  std::unique_ptr<EvdevDevice> d = access.open(path, error);
  if (!d) {
    if (error == EACCES || error == EPERM) unavailable(path + ": " + std::strerror(error) + permissionHint());
    if (error == ENOTTY) unavailable(path + ": not an evdev input device");
    unavailable(path + ": " + std::strerror(error));
  }
  // Must come before the move below, which leaves d empty.
  checkAxes(*d, path);
  PenDevice pen{std::move(d), path, nullptr, ""};
  openPad(pen, access);
  return pen;
}

PenDevice openPenDevice(const FoundPenTablet&, EvdevAccess& access) {
  std::vector<std::string> candidates = access.candidates();
  std::string refused;  // the first pen tablet that could not be opened for want of permission
  bool anyRefused = false;
  for (const std::string& path : candidates) {
    std::optional<bool> udev = access.udevTablet(path);
    // An empty optional is not equal to false, so only a clear "no" from udev skips the device; an
    // unknown one is opened and judged by its codes.
    if (udev == false) continue;
    int error = 0;
    std::unique_ptr<EvdevDevice> d = access.open(path, error);
    if (!d) {
      // Without permission the device's kind cannot be asked; udev's word or
      // the candidate's place in the list stands for it.
      if (error == EACCES || error == EPERM) {
        anyRefused = true;
        // Only a device udev calls a tablet is named in the message; for the others anyRefused
        // leads to the general hint.
        if (refused.empty() && udev == true) refused = path;
      }
      continue;
    }
    // A pad listed before its pen (udev's word missing, as in containers) is
    // passed over, not refused for want of a resolution.
    if (!looksLikePen(*d) || access.udevPad(path) == true) continue;
    // Throws rather than trying the next candidate, so the user learns why the pen that was found
    // cannot be used.
    checkAxes(*d, path);
    PenDevice pen{std::move(d), path, nullptr, ""};
    openPad(pen, access);
    return pen;
  }
  if (!refused.empty()) unavailable(refused + ": " + std::strerror(EACCES) + permissionHint());
  if (anyRefused) {
    unavailable("pen: no pen tablet found; some input devices could not be opened" + permissionHint());
  }
  unavailable("pen: no pen tablet found among " + std::to_string(candidates.size()) + " input devices");
}

PenTranslator::Geometry geometryOf(const EvdevDevice& device) {
  PenTranslator::Geometry g;
  g.x = device.absAxis(ABS_X);
  g.y = device.absAxis(ABS_Y);
  g.reportsProximity = false;
  // The tool codes lie between BTN_TOOL_PEN and BTN_TOOL_LENS.
  for (unsigned code = BTN_TOOL_PEN; code <= BTN_TOOL_LENS; ++code) {
    // One proximity tool among the codes is enough to set the flag.
    if (isProximityTool(static_cast<std::uint16_t>(code)) && device.hasEvent(EV_KEY, code)) g.reportsProximity = true;
  }
  return g;
}

}  // namespace mirudan::platform
