// The text plane on an ANSI terminal in UTF-8, with the drawing shown in
// braille dots in the cells the text leaves blank.
//
// The terminal is put into the alternate screen and into raw mode with the
// signal keys kept working: Ctrl-C still raises SIGINT (and Ctrl-\ SIGQUIT),
// which ends the run the way a stop does, as a terminal user expects. Every
// way out gives the terminal back: restore() at the end and after failures,
// emergencyRestore() from signal handlers and crash handlers. Ctrl-Z
// (SIGTSTP) gives the terminal back and stops the program; when it is
// continued (SIGCONT) the terminal is put back into the program's mode and
// the whole screen is drawn again.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "devices/console/key_reader.h"
#include "devices/display/display.h"
#include "platform/system/descriptor.h"
#include "sjis.h"
#include "texts.h"

namespace mirudan::platform {

namespace {

// Alternate screen, no automatic wrap at the right edge (a cell written in
// the last column must not move anything), default colours, cleared.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
// Default colours, wrap and cursor back on, main screen back.
constexpr char kRestore[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// What the signal handlers need, set up before the terminal is changed.
volatile std::sig_atomic_t g_active = 0;
int g_inputFd = -1;
int g_outputFd = -1;
bool g_haveTermios = false;
termios g_savedTermios{};
termios g_rawTermios{};
int g_resizePipe[2] = {-1, -1};

// The terminal's bytes go out with writeAll(); its failure is not told: a
// terminal that is gone shows nothing more.

void onResize(int) {
  const int saved = errno;
  if (g_resizePipe[1] >= 0) {
    const char b = 1;
    const ssize_t r = ::write(g_resizePipe[1], &b, 1);
    (void)r;
  }
  errno = saved;
}

// Ctrl-Z: the terminal as it was, then stopped as SIGTSTP's default does.
void onSuspend(int) {
  const int saved = errno;
  if (g_active) {
    writeAll(g_outputFd, kRestore, sizeof kRestore - 1);
    if (g_haveTermios) tcsetattr(g_inputFd, TCSADRAIN, &g_savedTermios);
  }
  raise(SIGSTOP);
  errno = saved;
}

// Continued: the program's mode again, and the whole screen drawn afresh at
// the next presentation (the resize wake-up asks for exactly that).
void onContinue(int) {
  const int saved = errno;
  if (g_active) {
    if (g_haveTermios) tcsetattr(g_inputFd, TCSANOW, &g_rawTermios);
    writeAll(g_outputFd, kEnter, sizeof kEnter - 1);
    onResize(SIGCONT);
  }
  errno = saved;
}

// One terminal cell as shown: UTF-8 bytes, the columns they take (0 for the
// right half of a full-width character) and the colour (-1 the terminal's
// default, else a palette number).
struct Glyph {
  std::array<char, 4> bytes{' ', 0, 0, 0};
  std::uint8_t length = 1;
  std::uint8_t width = 1;
  std::int8_t colour = -1;
  // A character whose width terminals disagree on: the cursor is placed
  // afresh behind it.
  bool uncertainWidth = false;
  bool operator==(const Glyph&) const = default;
};

Glyph unknownGlyph() {
  Glyph g;
  g.length = 0xFF;  // never equal to anything that is drawn
  return g;
}

Glyph asciiGlyph(char c) {
  Glyph g;
  g.bytes[0] = c;
  return g;
}

bool surelyWide(char32_t cp) {
  return (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFF01 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
}

// The terminal form of a full-width Shift JIS character. Anything that does
// not convert to one printable character is shown as "??".
Glyph wideGlyph(std::uint8_t lead, std::uint8_t trail) {
  const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  std::string out;
  Glyph g;
  g.width = 2;
  char32_t cp = 0;
  if (sjis::toUtf8(std::string_view(in, 2), out)) cp = sjis::decodeUtf8(out);
  if (cp < 0xA0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
    g.bytes = {'?', '?', 0, 0};
    g.length = 2;
    return g;
  }
  g.length = sjis::encodeUtf8(cp, g.bytes);
  g.uncertainWidth = !surelyWide(cp);
  return g;
}

// The terminal form of a half-width Shift JIS byte: ASCII as it is, the
// half-width katakana 0xA1..0xDF as U+FF61..U+FF9F, anything else "?".
Glyph narrowGlyph(std::uint8_t b) {
  if (b >= 0x20 && b <= 0x7E) return asciiGlyph(static_cast<char>(b));
  if (sjis::isHalfWidthKatakana(b)) {
    Glyph g;
    g.length = sjis::encodeUtf8(sjis::halfWidthKatakanaCodePoint(b), g.bytes);
    return g;
  }
  return asciiGlyph('?');
}

// ANSI colour digits (SGR 30 + n) of the palette numbers 0..7 (bit 0 blue,
// bit 1 red, bit 2 green).
constexpr int kAnsiColour[8] = {0, 4, 1, 5, 2, 6, 3, 7};

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(Keyboard& keyboard, int inputFd, int outputFd)
      : keys_(keyboard, inputFd), inputFd_(inputFd), outputFd_(outputFd) {
    shown_.fill(unknownGlyph());
    frame_.fill(Glyph{});
    for (int b = 0; b < 256; ++b) narrow_[b] = narrowGlyph(static_cast<std::uint8_t>(b));
    enter();
  }
  ~TerminalDisplay() override { restore(); }

  void present(ScreenModel& model) override;

  void restore() override {
    if (!active_) return;
    active_ = false;
    if (g_active) {  // not already given back by emergencyRestore()
      g_active = 0;
      writeAll(outputFd_, kRestore, sizeof kRestore - 1);
      if (g_haveTermios) tcsetattr(g_inputFd, TCSADRAIN, &g_savedTermios);
    }
    sigaction(SIGWINCH, &oldResize_, nullptr);
    sigaction(SIGTSTP, &oldSuspend_, nullptr);
    sigaction(SIGCONT, &oldContinue_, nullptr);
    for (int& fd : g_resizePipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  void addFds(std::vector<pollfd>& fds) override {
    if (keys_.fd() >= 0) fds.push_back(pollfd{keys_.fd(), POLLIN, 0});
    if (g_resizePipe[0] >= 0) fds.push_back(pollfd{g_resizePipe[0], POLLIN, 0});
  }

  void handle(const pollfd* fds, std::size_t count) override {
    std::size_t at = 0;
    if (keys_.fd() >= 0 && at < count) {
      if (fds[at].revents != 0) keys_.readOnce();
      ++at;
    }
    if (at < count && fds[at].revents != 0) {
      char buffer[64];
      while (::read(fds[at].fd, buffer, sizeof buffer) > 0) {
      }
      resized_ = true;
    }
  }

 private:
  void enter();
  void querySize();
  void showTooSmall();
  void showStatus(const StatusLine& status);
  Glyph braille(const ScreenModel& model, int row, int column) const;
  Glyph textGlyph(const ScreenModel::Cell& cell);

  KeyReader keys_;
  int inputFd_;
  int outputFd_;
  bool active_ = false;
  bool resized_ = false;
  bool firstFrame_ = true;
  bool forceFull_ = false;      // clear and draw everything at the next present
  bool tooSmallShown_ = false;  // the terminal shows the too-small line
  std::uint64_t shownStatus_ = ~std::uint64_t{0};
  int termRows_ = ScreenModel::kRows;
  int termColumns_ = ScreenModel::kColumns;
  struct sigaction oldResize_{};
  struct sigaction oldSuspend_{};
  struct sigaction oldContinue_{};

  static constexpr int kCells = ScreenModel::kRows * ScreenModel::kColumns;
  std::array<Glyph, kCells> text_{};   // the text plane's glyphs
  std::array<bool, kCells> blank_{};   // text cells that leave the drawing visible
  std::array<Glyph, kCells> frame_{};  // what is to be shown
  std::array<Glyph, kCells> shown_{};  // what the terminal shows
  std::array<Glyph, 256> narrow_{};
  std::unordered_map<std::uint16_t, Glyph> wide_;

  // The terminal's state as last set: cursor (0: not known) and colour.
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  int colour_ = -1;
  int shownCursorRow_ = 0;
  int shownCursorColumn_ = 0;
  std::string out_;
};

void TerminalDisplay::enter() {
  g_inputFd = inputFd_;
  g_outputFd = outputFd_;
  g_haveTermios = tcgetattr(inputFd_, &g_savedTermios) == 0;
  if (pipe2(g_resizePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_resizePipe[0] = g_resizePipe[1] = -1;
  struct sigaction sa{};
  sa.sa_handler = onResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &oldResize_);
  sa.sa_handler = onSuspend;
  sigaction(SIGTSTP, &sa, &oldSuspend_);
  sa.sa_handler = onContinue;
  sigaction(SIGCONT, &sa, &oldContinue_);
  active_ = true;
  g_active = 1;

  if (g_haveTermios) {
    termios raw = g_savedTermios;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_rawTermios = raw;
    tcsetattr(inputFd_, TCSANOW, &raw);
  }
  querySize();
  writeAll(outputFd_, kEnter, sizeof kEnter - 1);
}

void TerminalDisplay::querySize() {
  winsize ws{};
  if (ioctl(outputFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    termRows_ = ws.ws_row;
    termColumns_ = ws.ws_col;
  } else {
    termRows_ = ScreenModel::kRows;
    termColumns_ = ScreenModel::kColumns;
  }
}

Glyph TerminalDisplay::textGlyph(const ScreenModel::Cell& cell) {
  if (cell.continuation) {
    Glyph g;
    g.length = 0;
    g.width = 0;
    return g;
  }
  if (cell.length == 2) {
    const auto key = static_cast<std::uint16_t>(cell.bytes[0] << 8 | cell.bytes[1]);
    auto it = wide_.find(key);
    if (it == wide_.end()) it = wide_.emplace(key, wideGlyph(cell.bytes[0], cell.bytes[1])).first;
    return it->second;
  }
  return narrow_[cell.bytes[0]];
}

// A cell covers 8 x 16 pixels; each of its 2 x 4 braille dots stands for a
// 4 x 4 block, lit when any pixel of the block is drawn. The dots take the
// colour that most of the cell's drawn pixels have.
Glyph TerminalDisplay::braille(const ScreenModel& model, int row, int column) const {
  // Dot bits of U+2800 by block position (left column dots 1,2,3,7; right 4,5,6,8).
  static constexpr std::uint8_t kDot[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  const std::uint8_t* pixels = model.pixels();
  const int x0 = (column - 1) * 8;
  const int y0 = (row - 1) * 16;
  int counts[8] = {};
  std::uint8_t dots = 0;
  for (int y = 0; y < 16; ++y) {
    const std::uint8_t* line = pixels + (y0 + y) * ScreenModel::kWidth + x0;
    for (int x = 0; x < 8; ++x) {
      if (line[x] != 0) {
        ++counts[line[x] & 7];
        dots |= kDot[y / 4][x / 4];
      }
    }
  }
  Glyph g;
  if (dots == 0) return g;
  int best = 1;
  for (int c = 2; c < 8; ++c) {
    if (counts[c] > counts[best]) best = c;
  }
  g.length = sjis::encodeUtf8(0x2800 + dots, g.bytes);
  g.colour = static_cast<std::int8_t>(best);
  return g;
}

// The size the screen needs, and the line a smaller terminal shows instead,
// centred, until it grows.
void TerminalDisplay::showTooSmall() {
  const Texts& t = texts();
  char need[16], have[32];
  std::snprintf(need, sizeof need, "%dx%d", ScreenModel::kColumns, ScreenModel::kRows);
  std::snprintf(have, sizeof have, "%dx%d", termColumns_, termRows_);
  std::string utf8;
  const std::string line = t.small_before + need + t.small_between + have + t.small_after;
  if (!sjis::toUtf8(line, utf8)) utf8 = line;
  // Its columns: one per Shift JIS byte, a double-byte character taking two.
  const int width = static_cast<int>(line.size());
  const int row = (termRows_ + 1) / 2;
  const int column = std::max(1, (termColumns_ - width) / 2 + 1);
  char at[32];
  std::snprintf(at, sizeof at, "\x1b[%d;%dH", row, column);
  out_ += "\x1b[0m\x1b[H\x1b[2J";
  out_ += at;
  out_ += utf8;
  colour_ = -1;
  cursorRow_ = cursorColumn_ = 0;
  shownCursorRow_ = shownCursorColumn_ = 0;
}

// Row 26 of a terminal taller than the screen: the status line, in cyan,
// written whole whenever it changed.
void TerminalDisplay::showStatus(const StatusLine& status) {
  const std::string text = status.text();
  out_ += "\x1b[";
  out_ += std::to_string(ScreenModel::kRows + 1);
  out_ += ";1H\x1b[36m";
  int column = 1;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    Glyph g;
    if (sjis::isLead(b) && i + 1 < text.size()) {
      ScreenModel::Cell cell;
      cell.bytes[0] = b;
      cell.bytes[1] = static_cast<std::uint8_t>(text[i + 1]);
      cell.length = 2;
      g = textGlyph(cell);
      i += 2;
    } else {
      g = narrow_[b];
      i += 1;
    }
    if (column + g.width - 1 > termColumns_) break;
    out_.append(g.bytes.data(), g.length);
    column += g.width;
    if (g.uncertainWidth) {
      out_ += "\x1b[" + std::to_string(ScreenModel::kRows + 1) + ";" + std::to_string(column) + "H";
    }
  }
  out_ += "\x1b[K\x1b[39m";
  colour_ = -1;
  cursorRow_ = cursorColumn_ = 0;
  shownStatus_ = status.version();
}

void TerminalDisplay::present(ScreenModel& model) {
  if (!active_) return;
  out_.clear();
  if (resized_) {
    querySize();
    resized_ = false;
    tooSmallShown_ = false;
    if (!firstFrame_) forceFull_ = true;
  }
  if (termRows_ < ScreenModel::kRows || termColumns_ < ScreenModel::kColumns) {
    if (!tooSmallShown_) {
      showTooSmall();
      tooSmallShown_ = true;
      forceFull_ = true;  // everything again once it has grown
      writeAll(outputFd_, out_.data(), out_.size());
    }
    return;
  }
  std::uint32_t rows = model.takeChangedRows();
  const bool graphics = model.takeGraphicsChanged();

  const bool full = forceFull_ || firstFrame_;
  if (full) {
    if (forceFull_) {
      out_ += "\x1b[0m\x1b[H\x1b[2J";  // the enter sequence cleared the first frame
      colour_ = -1;
      cursorRow_ = cursorColumn_ = 0;
    }
    forceFull_ = false;
    firstFrame_ = false;
    shown_.fill(Glyph{});  // a cleared terminal shows blanks
    rows = (std::uint32_t{1} << ScreenModel::kRows) - 1;
  }
  // The text glyphs of the changed rows; the drawing shows through blank cells.
  for (int r = 1; r <= ScreenModel::kRows; ++r) {
    if (!(rows >> (r - 1) & 1)) continue;
    for (int c = 1; c <= ScreenModel::kColumns; ++c) {
      const ScreenModel::Cell& cell = model.cell(r, c);
      const int i = (r - 1) * ScreenModel::kColumns + (c - 1);
      text_[i] = textGlyph(cell);
      blank_[i] = !cell.continuation && cell.length == 1 && cell.bytes[0] == ' ';
    }
  }
  const std::uint32_t redo = graphics ? (std::uint32_t{1} << ScreenModel::kRows) - 1 : rows;
  for (int r = 1; r <= ScreenModel::kRows; ++r) {
    if (!(redo >> (r - 1) & 1)) continue;
    for (int c = 1; c <= ScreenModel::kColumns; ++c) {
      const int i = (r - 1) * ScreenModel::kColumns + (c - 1);
      frame_[i] = blank_[i] ? braille(model, r, c) : text_[i];
    }
  }

  // Only the cells that differ from what the terminal shows are written.
  bool drew = false;
  const int visibleRows = std::min(termRows_, ScreenModel::kRows);
  for (int r = 1; r <= visibleRows; ++r) {
    if (!(redo >> (r - 1) & 1)) continue;
    for (int c = 1; c <= ScreenModel::kColumns; ++c) {
      const int i = (r - 1) * ScreenModel::kColumns + (c - 1);
      Glyph g = frame_[i];
      if (g == shown_[i]) continue;
      shown_[i] = g;
      if (g.width == 0 || c > termColumns_) continue;
      if (c + g.width - 1 > termColumns_) g = asciiGlyph(' ');  // half a character does not fit
      if (!drew) {
        out_ += "\x1b[?25l";
        drew = true;
      }
      if (cursorRow_ != r || cursorColumn_ != c) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", r, c);
        out_ += buf;
      }
      if (g.colour != colour_) {
        char buf[16];
        if (g.colour < 0) {
          std::snprintf(buf, sizeof buf, "\x1b[39m");
        } else {
          std::snprintf(buf, sizeof buf, "\x1b[3%dm", kAnsiColour[g.colour & 7]);
        }
        out_ += buf;
        colour_ = g.colour;
      }
      out_.append(g.bytes.data(), g.length);
      cursorRow_ = r;
      cursorColumn_ = c + g.width;
      if (g.uncertainWidth || cursorColumn_ > termColumns_) cursorColumn_ = 0;
    }
  }

  if (termRows_ > ScreenModel::kRows && (full || model.status().version() != shownStatus_)) {
    if (!drew) {
      out_ += "\x1b[?25l";
      drew = true;
    }
    showStatus(model.status());
  }

  // The cursor stands at the text cursor (behind the last column when the
  // last column was written).
  const int wantRow = std::min(model.cursorRow(), termRows_);
  const int wantColumn = std::min({model.cursorColumn(), ScreenModel::kColumns, termColumns_});
  if (drew || wantRow != shownCursorRow_ || wantColumn != shownCursorColumn_) {
    if (drew || cursorRow_ != wantRow || cursorColumn_ != wantColumn) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", wantRow, wantColumn);
      out_ += buf;
    }
    if (drew) out_ += "\x1b[?25h";
    cursorRow_ = wantRow;
    cursorColumn_ = wantColumn;
    shownCursorRow_ = wantRow;
    shownCursorColumn_ = wantColumn;
  }
  if (!out_.empty()) writeAll(outputFd_, out_.data(), out_.size());
}

}  // namespace

std::unique_ptr<Display> makeTerminalDisplay(Keyboard& keyboard, int inputFd, int outputFd) {
  return std::make_unique<TerminalDisplay>(keyboard, inputFd, outputFd);
}

void emergencyRestore() {
  if (!g_active) return;
  g_active = 0;
  writeAll(g_outputFd, kRestore, sizeof kRestore - 1);
  if (g_haveTermios) tcsetattr(g_inputFd, TCSANOW, &g_savedTermios);
}

}  // namespace mirudan::platform
