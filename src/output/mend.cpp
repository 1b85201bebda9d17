#include "output/mend.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "output/dxf_writer.h"
#include "output/value_formatter.h"
#include "platform/system/failure.h"

namespace mirudan::output {

namespace {

constexpr std::string_view kTrailer = DxfWriter::kTrailer;
constexpr std::size_t kHeaderLines = 274;
// The $EXTMAX values (lines 14 and 16): numbers, whatever the extents.
constexpr std::size_t kExtentLines[] = {13, 15};

// A file kept in memory, for the header as the writer makes it.
class MemoryFile : public platform::OutputFile {
 public:
  void append(std::string_view bytes) override { bytes_.append(bytes); }
  std::uint64_t size() const override { return bytes_.size(); }
  void truncate(std::uint64_t size) override { bytes_.resize(static_cast<std::size_t>(size)); }
  void close() override {}
  const std::string& name() const override { return name_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::string name_ = "header";
};

// The header's lines as this station writes them, without their line ends.
const std::vector<std::string>& headerLines() {
  static const std::vector<std::string> lines = [] {
    MemoryFile file;
    DxfWriter writer(file);
    writer.header(1.0f);
    writer.flush();
    std::vector<std::string> out;
    std::string_view rest = file.bytes();
    for (std::size_t end; (end = rest.find("\r\n")) != std::string_view::npos; rest.remove_prefix(end + 2)) {
      out.emplace_back(rest.substr(0, end));
    }
    return out;
  }();
  return lines;
}

std::string whole(std::int16_t value) {
  char buf[ValueFormatter::kMaxNumber];
  return std::string(buf, ValueFormatter::whole(buf, value));
}

// A number item as the writers write it: the sign position, the number (or
// INF, NAN), one blank.
bool isNumber(std::string_view item) {
  if (item.size() < 3 || (item.front() != ' ' && item.front() != '-') || item.back() != ' ') return false;
  const std::string_view body = item.substr(1, item.size() - 2);
  if (body == "INF" || body == "NAN") return true;
  for (char c : body) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'E' && c != '+' && c != '-') return false;
  }
  return true;
}

// Two number items and nothing else: a line of the coordinate text file.
bool isCoordinateLine(std::string_view line) {
  for (int k = 0; k < 2; ++k) {
    const std::size_t end = line.find(' ', 1);
    if (end == std::string_view::npos || !isNumber(line.substr(0, end + 1))) return false;
    line.remove_prefix(end + 1);
  }
  return line.empty();
}

bool isLinetype(std::string_view v) {
  for (std::string_view n : DxfWriter::kLinetypeNames) {
    if (v == n) return true;
  }
  return false;
}

// Whether `part` may be the beginning of a line of the coordinate text file
// (two number items, then the CR of its line end).
bool beginsCoordinateLine(std::string_view part) {
  std::size_t i = 0;
  for (int k = 0; k < 2; ++k) {
    if (i == part.size()) return true;
    if (part[i] != ' ' && part[i] != '-') return false;
    const std::size_t body = ++i;
    for (; i < part.size() && part[i] != ' '; ++i) {
      const char c = part[i];
      if (!std::isdigit(static_cast<unsigned char>(c)) && std::strchr(".E+-INFA", c) == nullptr) return false;
      if (c == '\0') return false;
    }
    if (i == part.size()) return true;
    if (i == body) return false;
    ++i;  // the blank behind the number
  }
  const std::string_view rest = part.substr(i);
  return rest.empty() || rest == "\r";
}

// A file's complete lines (ended by CR LF), one after the other, read a
// piece at a time: only the lines being looked at are held.
class LineReader {
 public:
  // Longer than any line this station writes.
  static constexpr std::size_t kLongest = 512;
  enum class Got { Line, Tail, Long };

  explicit LineReader(platform::ByteSource& in) : in_(in) {}

  // Line: the next complete line (line(), without its end). Tail: no
  // complete line is left, only a short piece of one, perhaps followed by
  // zero bytes to the end of the file (a file system may leave them behind
  // the last write that reached the disk); line() is the piece without
  // them. Long: something longer than a line (this station's files hold no
  // such thing).
  Got next() {
    for (;;) {
      const std::size_t end = buf_.find("\r\n", pos_);
      if (end != std::string::npos && end - pos_ <= kLongest) {
        line_ = std::string_view(buf_).substr(pos_, end - pos_);
        pos_ = end + 2;
        return Got::Line;
      }
      if (end != std::string::npos || buf_.size() - pos_ > kLongest + 1 || ended_) return tail();
      refill();
    }
  }
  std::string_view line() const { return line_; }
  // Where the last complete line taken ends.
  std::uint64_t at() const { return base_ + pos_; }
  // Once a tail was found: the file's size.
  std::uint64_t size() const { return total_; }

 private:
  static constexpr std::size_t kChunk = 65536;

  void refill() {
    buf_.erase(0, pos_);
    base_ += pos_;
    pos_ = 0;
    const std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    const std::size_t n = in_.read(buf_.data() + old, kChunk);
    buf_.resize(old + n);
    total_ += n;
    ended_ = n == 0;
  }

  Got tail() {
    const std::string_view rest = std::string_view(buf_).substr(pos_);
    const std::size_t zero = rest.find('\0');
    const std::size_t piece = zero == std::string_view::npos ? rest.size() : zero;
    if (piece > kLongest) return Got::Long;
    for (std::size_t i = piece; i < rest.size(); ++i) {
      if (rest[i] != '\0') return Got::Long;
    }
    tail_ = std::string(rest.substr(0, piece));
    line_ = tail_;
    // Everything up to the end of the file must be zero bytes.
    while (!ended_) {
      char scratch[kChunk];
      const std::size_t n = in_.read(scratch, sizeof scratch);
      total_ += n;
      ended_ = n == 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (scratch[i] != '\0') return Got::Long;
      }
    }
    return Got::Tail;
  }

  platform::ByteSource& in_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint64_t base_ = 0;   // the file offset of buf_[0]
  std::uint64_t total_ = 0;  // bytes read so far
  bool ended_ = false;
  std::string_view line_;
  std::string tail_;
};

enum class Step { Record, Trailer, Ended, Foreign };

// A LINE (X1 Y1 to X2 Y2) or POINT (X1 Y1) record's coordinates, as their
// number items are written.
struct Coordinates {
  bool isLine = false;
  std::string x1, y1, x2, y2;
};

// The DXF file's header, then its records one at a time.
class DxfScan {
 public:
  explicit DxfScan(platform::ByteSource& in) : in_(in) {}

  // Nothing when the header is this station's, else why the file is refused.
  std::optional<std::string> header() {
    const std::vector<std::string>& lines = headerLines();
    for (std::size_t i = 0; i < kHeaderLines; ++i) {
      const LineReader::Got got = in_.next();
      const bool extent = i == kExtentLines[0] || i == kExtentLines[1];
      if (got == LineReader::Got::Tail) {
        // The header cut short is still this station's when what is there
        // of its line is the line's beginning.
        const std::string want = lines[i] + "\r\n";
        const std::string_view part = in_.line();
        if (!extent && want.compare(0, part.size(), part) != 0) break;
        return "its header is not whole, so it holds no drawing to keep";
      }
      if (got == LineReader::Got::Long) break;
      if (extent ? !isNumber(in_.line()) : in_.line() != lines[i]) break;
      if (i + 1 == kHeaderLines) return std::nullopt;
    }
    return "not a DXF file of mirudan (it does not begin with mirudan's header)";
  }

  // Record: a whole record (at() is its end). Trailer: the trailer, with
  // nothing behind it. Ended: the bytes ran out inside a record or the
  // trailer, or something the file system left follows the trailer (cut at
  // start()). Foreign: a complete line that this station does not write
  // there.
  Step next(Coordinates& c) {
    static const std::string kCodes[] = {whole(0), whole(8), whole(6), whole(62), whole(10),
                                          whole(20), whole(11), whole(21)};
    start_ = in_.at();
    Step s = Step::Record;
    auto pair = [&](const std::string& want, auto valueOk) -> bool {
      if ((s = line()) != Step::Record) return false;
      if (in_.line() != want) return (s = Step::Foreign), false;
      if ((s = line()) != Step::Record) return false;
      return valueOk(in_.line()) || ((s = Step::Foreign), false);
    };
    auto is = [&](std::string_view want) { return [want](std::string_view v) { return v == want; }; };
    if ((s = line()) != Step::Record) return s;
    if (in_.line() != kCodes[0]) return Step::Foreign;
    if ((s = line()) != Step::Record) return s;
    const std::string_view kind = in_.line();
    if (kind == "ENDSEC") {
      if (!pair(kCodes[0], is("EOF"))) return s;
      // Nothing may follow but what a file system leaves behind.
      const LineReader::Got got = in_.next();
      if (got != LineReader::Got::Tail) return Step::Foreign;
      return in_.size() == in_.at() ? Step::Trailer : Step::Ended;
    }
    if (kind != "LINE" && kind != "POINT") return Step::Foreign;
    c.isLine = kind == "LINE";
    auto number = [](std::string_view v) { return isNumber(v); };
    std::string* values[] = {&c.x1, &c.y1, &c.x2, &c.y2};
    auto coordinate = [&](int code, std::string* into) {
      if (!pair(kCodes[code], number)) return false;
      *into = in_.line();
      return true;
    };
    if (c.isLine) {
      if (!pair(kCodes[1], [](std::string_view v) { return v == "ADD.LINE" || isNumber(v); })) return s;
      if (!pair(kCodes[2], isLinetype)) return s;
      if (!pair(kCodes[3], number)) return s;
      for (int i = 0; i < 4; ++i) {
        if (!coordinate(4 + i, values[i])) return s;
      }
      return Step::Record;
    }
    if (!pair(kCodes[1], [](std::string_view v) { return v == "ADD.LINE" || v == " 0-0"; })) return s;
    if (!pair(kCodes[3], number)) return s;
    for (int i = 0; i < 2; ++i) {
      if (!coordinate(4 + i, values[i])) return s;
    }
    return Step::Record;
  }

  std::uint64_t at() const { return in_.at(); }
  std::uint64_t start() const { return start_; }
  std::uint64_t size() const { return in_.size(); }

 private:
  // The next line: Record when there is a complete one.
  Step line() {
    switch (in_.next()) {
      case LineReader::Got::Line:
        return Step::Record;
      case LineReader::Got::Tail:
        return Step::Ended;
      case LineReader::Got::Long:
        break;
    }
    return Step::Foreign;
  }

  LineReader in_;
  std::uint64_t start_ = 0;
};

// The coordinate text file's records one at a time.
class TextScan {
 public:
  explicit TextScan(platform::ByteSource& in) : in_(in) {}

  // Record: a whole record (at() is its end). Ended: the bytes ran out (at
  // a record's end, inside it, or in zero bytes behind it). Foreign: a line
  // that is not one of two numbers (line() tells which).
  Step next(Coordinates& c) {
    c.isLine = true;
    std::string* pairs[2][2] = {{&c.x1, &c.y1}, {&c.x2, &c.y2}};
    for (auto& p : pairs) {
      ++lineNo_;
      switch (in_.next()) {
        case LineReader::Got::Line:
          break;
        case LineReader::Got::Tail:
          return beginsCoordinateLine(in_.line()) ? Step::Ended : Step::Foreign;
        case LineReader::Got::Long:
          return Step::Foreign;
      }
      const std::string_view line = in_.line();
      if (!isCoordinateLine(line)) return Step::Foreign;
      const std::size_t second = line.find(' ', 1) + 1;
      *p[0] = line.substr(0, second);
      *p[1] = line.substr(second);
    }
    return Step::Record;
  }

  std::uint64_t at() const { return in_.at(); }
  std::uint64_t size() const { return in_.size(); }
  std::uint64_t lineNo() const { return lineNo_; }

 private:
  LineReader in_;
  std::uint64_t lineNo_ = 0;
};

MendPlan refuse(std::string reason) {
  MendPlan p;
  p.refused = true;
  p.reason = std::move(reason);
  return p;
}

std::string notText(const TextScan& t) {
  return "not a coordinate text file of mirudan (line " + std::to_string(t.lineNo()) +
         " is not a line of two numbers)";
}

std::string notDxf(const MendPlan& p) {
  return "not a DXF file of mirudan (behind its record " + std::to_string(p.entities.total()) +
         " stands something else)";
}

// Whether the LINE or POINT record and the coordinate record describe the
// same element: a segment's two ends, or a point's position twice.
bool sameElement(const Coordinates& r, const Coordinates& t) {
  if (r.isLine) return t.x1 == r.x1 && t.y1 == r.y1 && t.x2 == r.x2 && t.y2 == r.y2;
  return t.x1 == r.x1 && t.y1 == r.y1 && t.x2 == r.x1 && t.y2 == r.y1;
}

// What the DXF records so far tell about a record that meets no coordinate
// record: the last LINE, and where the LINEs of the run of joined LINEs it
// ends began.
class Shape {
 public:
  // A record the text file never holds: a POINT at either end of the LINE
  // before it (a curve's marks), or a LINE that goes on from the LINE before
  // it back to where a LINE of their run began (a chain's closing LINE).
  bool hasNoTextRecord(const Coordinates& r) const {
    if (!haveLine_) return false;
    if (!r.isLine) return (r.x1 == last_.x1 && r.y1 == last_.y1) || (r.x1 == last_.x2 && r.y1 == last_.y2);
    if (r.x1 != last_.x2 || r.y1 != last_.y2) return false;
    for (const auto& s : starts_) {
      if (s.first == r.x2 && s.second == r.y2) return true;
    }
    return false;
  }

  void add(const Coordinates& r) {
    if (!r.isLine) return;
    if (!haveLine_ || r.x1 != last_.x2 || r.y1 != last_.y2) starts_.clear();
    if (starts_.size() == kRunKept) starts_.pop_front();
    starts_.emplace_back(r.x1, r.y1);
    last_ = r;
    haveLine_ = true;
  }

 private:
  // A chain holds at most 100 points; a run goes on over the chains a long
  // outline is split into.
  static constexpr std::size_t kRunKept = 256;
  bool haveLine_ = false;
  Coordinates last_;
  std::deque<std::pair<std::string, std::string>> starts_;
};

// The closing LINE of a chain of one point, from the point to itself: it has
// no coordinate record. Two presses at one place give such a LINE too, with
// a record; that one matches the text file's record first. Where the text
// file has ended, a LINE of no length is taken for one whose record was lost.
bool closesOnItself(const Coordinates& r) { return r.isLine && r.x1 == r.x2 && r.y1 == r.y2; }

void countRecord(MendPlan& p, const Coordinates& r) { ++(r.isLine ? p.entities.lines : p.entities.points); }

// The DXF plan once its records are read: kept up to `keep`.
void endDxfPlan(MendPlan& p, const DxfScan& d, Step last, std::uint64_t keep) {
  p.keep = keep;
  p.cut = d.size() - keep;
  p.whole = last == Step::Trailer && keep == d.start();
  p.addTrailer = !p.whole;
  if (p.whole) {
    p.keep = d.size();
    p.cut = 0;
  }
}

}  // namespace

MendPlan planDxfMend(platform::ByteSource& dxf) {
  DxfScan d(dxf);
  if (std::optional<std::string> why = d.header()) return refuse(*why);
  MendPlan plan;
  std::uint64_t keep = d.at();
  for (;;) {
    Coordinates r;
    const Step s = d.next(r);
    if (s == Step::Foreign) return refuse(notDxf(plan));
    if (s != Step::Record) {
      endDxfPlan(plan, d, s, keep);
      return plan;
    }
    countRecord(plan, r);
    keep = d.at();
  }
}

MendPlan planTextMend(platform::ByteSource& text) {
  TextScan t(text);
  MendPlan plan;
  for (;;) {
    Coordinates r;
    const Step s = t.next(r);
    if (s == Step::Foreign) return refuse(notText(t));
    if (s != Step::Record) break;
    ++plan.records;
    plan.keep = t.at();
  }
  plan.cut = t.size() - plan.keep;
  plan.whole = plan.cut == 0;
  return plan;
}

PairPlan planPairMend(platform::ByteSource& dxf, platform::ByteSource& text) {
  PairPlan p;
  DxfScan d(dxf);
  if (std::optional<std::string> why = d.header()) {
    p.dxf = refuse(*why);
    return p;
  }
  TextScan t(text);
  Coordinates tr;
  Step ts = t.next(tr);
  std::uint64_t dxfKeep = d.at();
  bool inStep = true;  // every DXF record so far is kept
  Shape shape;
  Step ds;
  // A LINE of no length taken as a closing LINE without a record holds only
  // while the text file goes on after it: until a later record of the text
  // file is matched, the DXF file's keep before it is kept here, and the
  // LINE and what follows it are cut when no such record comes. (Cut back
  // to its last matched record, the text file has ended there, and the LINE
  // would be cut by the next mend.)
  struct Unconfirmed {
    std::uint64_t keep;
    EntityCounts entities;
    std::uint64_t records = 0;  // DXF records kept since
  };
  std::optional<Unconfirmed> unconfirmed;
  const auto cutUnconfirmed = [&] {
    if (!unconfirmed) return;
    dxfKeep = unconfirmed->keep;
    p.dxf.entities = unconfirmed->entities;
    p.dxf.outOfStep += unconfirmed->records;
    unconfirmed.reset();
  };
  for (;;) {
    if (ts == Step::Foreign) {
      p.text = refuse(notText(t));
      return p;
    }
    Coordinates r;
    ds = d.next(r);
    if (ds == Step::Foreign) {
      p.dxf = refuse(notDxf(p.dxf));
      return p;
    }
    if (ds != Step::Record) break;
    if (inStep && ts == Step::Record && sameElement(r, tr)) {
      countRecord(p.dxf, r);
      dxfKeep = d.at();
      ++p.text.records;
      p.text.keep = t.at();
      ts = t.next(tr);
      unconfirmed.reset();
    } else if (inStep && shape.hasNoTextRecord(r)) {
      countRecord(p.dxf, r);
      dxfKeep = d.at();
      if (unconfirmed) ++unconfirmed->records;
    } else if (inStep && ts == Step::Record && closesOnItself(r)) {
      if (unconfirmed) {
        ++unconfirmed->records;
      } else {
        unconfirmed = Unconfirmed{dxfKeep, p.dxf.entities};
        unconfirmed->records = 1;
      }
      countRecord(p.dxf, r);
      dxfKeep = d.at();
    } else if (ts == Step::Record) {
      // The text file holds an element here that the DXF file does not.
      p.dxf = refuse("its record " + std::to_string(p.dxf.entities.total() + 1) +
                     " is not the element the coordinate text file holds there (its record " +
                     std::to_string(p.text.records + 1) + "): the two files are not of one drawing");
      return p;
    } else {
      // The text file ended before this element: it and everything behind
      // it are cut.
      inStep = false;
      ++p.dxf.outOfStep;
      cutUnconfirmed();
    }
    shape.add(r);
  }
  cutUnconfirmed();
  endDxfPlan(p.dxf, d, ds, dxfKeep);
  // Records the DXF file does not hold are cut, but they must be whole
  // records of the text file all the same.
  for (; ts == Step::Record; ts = t.next(tr)) ++p.text.outOfStep;
  if (ts == Step::Foreign) {
    p.text = refuse(notText(t));
    return p;
  }
  p.text.cut = t.size() - p.text.keep;
  p.text.whole = p.text.cut == 0;
  return p;
}

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string extensionOf(const std::string& path) { return path.size() >= 4 ? upper(path.substr(path.size() - 4)) : ""; }

// One file of a mend: its name as given, the file it is (behind a link),
// and what it takes.
struct MendTarget {
  std::string shown;   // as given, printable
  std::string path;    // the file itself
  std::string backup;  // path + ".BAK"
  bool dxf = false;
  MendPlan plan;
  std::string otherName;  // the other file of the pair, printable, or ""
};

std::string kept(const MendTarget& f) {
  const MendPlan& p = f.plan;
  return f.dxf ? std::to_string(p.entities.lines) + " LINE and " + std::to_string(p.entities.points) + " POINT records"
               : std::to_string(p.records) + (p.records == 1 ? " record" : " records");
}

std::string leftAsItIs(const std::vector<MendTarget>& files) {
  return files.size() == 1 ? "; the file is left as it is\n" : "; both files are left as they are\n";
}

}  // namespace

MendOutcome mendFiles(const std::vector<std::string>& paths, platform::WholeFiles& files) {
  MendOutcome out;
  auto fail = [&out](const std::string& line) {
    out.status = 1;
    out.message += "mirudan: " + line;
    return out;
  };
  // The files to mend: one .DXF or .TXT file, both, or a base name.
  std::vector<std::pair<std::string, bool>> named;  // path, DXF
  for (const std::string& path : paths) {
    const std::string ext = extensionOf(path);
    if (ext == ".DXF" || ext == ".TXT") named.emplace_back(path, ext == ".DXF");
  }
  if (paths.size() == 1 && named.empty()) {
    const std::string& base = paths[0];
    if (!files.exists(base) && files.exists(base + ".DXF")) {
      named.emplace_back(base + ".DXF", true);
      if (files.exists(base + ".TXT")) named.emplace_back(base + ".TXT", false);
    } else if (!files.exists(base) && files.exists(base + ".TXT")) {
      named.emplace_back(base + ".TXT", false);
    } else {
      return fail(platform::escapeUnprintable(base) +
                  ": not mended: --mend takes a drawing's .DXF or .TXT file, both, or its name without the "
                  "extension; the file is left as it is\n");
    }
  } else if (named.size() != paths.size() || (named.size() == 2 && named[0].second == named[1].second)) {
    return fail("--mend takes FILE.DXF, FILE.TXT, both of them, or FILE (the drawing's name); nothing is changed\n");
  }
  if (named.size() == 2 && !named[0].second) std::swap(named[0], named[1]);

  std::vector<MendTarget> targets;
  try {
    for (const auto& [path, dxf] : named) {
      MendTarget f;
      f.shown = platform::escapeUnprintable(path);
      f.path = files.linkTarget(path);
      f.backup = f.path + ".BAK";
      f.dxf = dxf;
      targets.push_back(std::move(f));
    }
    if (targets.size() == 2) {
      targets[0].otherName = targets[1].shown;
      targets[1].otherName = targets[0].shown;
      std::unique_ptr<platform::ByteSource> dxf = files.open(targets[0].path);
      std::unique_ptr<platform::ByteSource> text = files.open(targets[1].path);
      PairPlan pair = planPairMend(*dxf, *text);
      targets[0].plan = pair.dxf;
      targets[1].plan = pair.text;
    } else {
      std::unique_ptr<platform::ByteSource> in = files.open(targets[0].path);
      targets[0].plan = targets[0].dxf ? planDxfMend(*in) : planTextMend(*in);
    }
    for (const MendTarget& f : targets) {
      if (f.plan.refused) return fail(f.shown + ": not mended: " + f.plan.reason + leftAsItIs(targets));
    }
    // Every backup is checked before any file is changed.
    for (const MendTarget& f : targets) {
      if (!f.plan.whole && files.exists(f.backup)) {
        return fail(f.shown + ": not mended: " + platform::escapeUnprintable(f.backup) + " exists; move it away first" +
                    leftAsItIs(targets));
      }
    }
    for (const MendTarget& f : targets) {
      const MendPlan& p = f.plan;
      if (p.whole) {
        out.report += f.shown + ": already whole (" + kept(f) + ")" + (targets.size() == 2 ? " and in step" : "") +
                      "; nothing changed\n";
        continue;
      }
      files.rewrite(f.path, p.keep, p.addTrailer ? kTrailer : "", f.backup);
      std::string line = f.shown + ": mended: " + kept(f) + " kept, " + std::to_string(p.cut) +
                         (p.cut == 1 ? " byte" : " bytes") + " cut";
      if (p.outOfStep > 0) {
        line += " (" + std::to_string(p.outOfStep) + (p.outOfStep == 1 ? " record " : " records ") + f.otherName +
                " does not hold)";
      }
      if (p.addTrailer) line += ", the trailer added";
      out.report += line + "; the original is kept as " + platform::escapeUnprintable(f.backup) + "\n";
    }
  } catch (const platform::PlatformFailure& f) {
    out.status = 1;
    out.message = f.message() + "\n" + platform::escapeUnprintable(f.detail()) + "\n";
  }
  return out;
}

}  // namespace mirudan::output
