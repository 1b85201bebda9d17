/*
 * Turns the drawing in progress into lines of text and reads them back, so that a later run can go
 * on with it. Segments gather in pending_ until finished() or stays() closes them into one entry
 * line; readJournal takes each line apart with Words, and resumePoint keeps the entries that the
 * files' lengths bear out. The numbers carry no names, so each put function and its read
 * counterpart must keep the same order. An element may leave out its starting values, which works
 * only while the writer's last_ and the reader's lastAfter agree.
 */
#include "modes/drawing_journal.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace mirudan::modes {

namespace {

// The first line must equal this text exactly, so a changed text makes readJournal refuse the
// settings files already written.
constexpr std::string_view kMagic = "mirudan drawing 1";

// Shortest text that reads back as the same value.
template <typename T>
void put(std::string& out, T v) {
  // The longest value written here, a double, needs 24 characters at most, so the buffer is ample.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.push_back(' ');
  out.append(buf, r.ptr);
}

void putMark(std::string& out, const output::OutputMark& m) {
  put(out, m.dxf);
  put(out, m.text);
  put(out, m.entities.lines);
  put(out, m.entities.points);
  put(out, m.textRecords);
}

void putState(std::string& out, const CarriedState& s) {
  const output::EntityValues& v = s.values;
  for (float f : {v.layer, v.linetype, v.colour, v.x1, v.y1, v.x2, v.y2}) put(out, f);
  const CurveSampler& c = s.sampler;
  for (float f : {c.ax, c.ay, c.dx, c.dy, c.px, c.py, c.m}) put(out, f);
}

void putSegments(std::string& out, const std::vector<JournalSegment>& segments) {
  out += " segments";
  put(out, segments.size());
  for (const JournalSegment& s : segments) {
    put(out, s.from.x);
    put(out, s.from.y);
    put(out, s.to.x);
    put(out, s.to.y);
    put(out, s.colour);
    put(out, s.stroke == DrawingView::Stroke::CrossArm ? 1 : 0);
  }
}

// The words of one line, read one after the other.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}

  std::string_view next() {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
    // At the end of the line the word comes out empty and clears ok_. A missing value therefore
    // counts as a failure and not as a zero.
    std::size_t end = rest_.find(' ');
    std::string_view w = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    if (w.empty()) ok_ = false;
    return w;
  }
  bool word(std::string_view expected) { return check(next() == expected); }
  template <typename T>
  T number() {
    std::string_view w = next();
    T v{};
    auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    // The number must fill the whole word: "12x" gives 12 but clears ok_, and so does a minus sign
    // before an unsigned count.
    check(r.ec == std::errc() && r.ptr == w.data() + w.size());
    return v;
  }
  // Drops just the one space after the key, so a calibration name with spaces in it comes back
  // whole.
  std::string_view rest() const { return rest_.empty() ? rest_ : rest_.substr(1); }
  bool ok() const { return ok_; }
  bool done() {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
    return ok_ && rest_.empty();
  }

 private:
  bool check(bool b) {
    if (!b) ok_ = false;
    return b;
  }
  std::string_view rest_;
  // Once false it stays false, so a caller can read a whole line and ask done() once at the end.
  bool ok_ = true;
};

output::OutputMark readMark(Words& w) {
  output::OutputMark m;
  m.dxf = w.number<std::uint64_t>();
  m.text = w.number<std::uint64_t>();
  m.entities.lines = w.number<std::uint64_t>();
  m.entities.points = w.number<std::uint64_t>();
  m.textRecords = w.number<std::uint64_t>();
  return m;
}

CarriedState readState(Words& w) {
  CarriedState s;
  output::EntityValues& v = s.values;
  for (float* f : {&v.layer, &v.linetype, &v.colour, &v.x1, &v.y1, &v.x2, &v.y2}) *f = w.number<float>();
  CurveSampler& c = s.sampler;
  for (float* f : {&c.ax, &c.ay, &c.dx, &c.dy, &c.px, &c.py, &c.m}) *f = w.number<float>();
  return s;
}

std::vector<JournalSegment> readSegments(Words& w) {
  std::vector<JournalSegment> segments;
  if (!w.word("segments")) return segments;
  const std::size_t n = w.number<std::size_t>();
  // The count only bounds the loop. With too large a count the first missing word ends it, and
  // with too small a one the words left over make done() false.
  for (std::size_t i = 0; i < n && w.ok(); ++i) {
    JournalSegment s;
    s.from.x = w.number<float>();
    s.from.y = w.number<float>();
    s.to.x = w.number<float>();
    s.to.y = w.number<float>();
    s.colour = w.number<int>();
    s.stroke = w.number<int>() == 1 ? DrawingView::Stroke::CrossArm : DrawingView::Stroke::Segment;
    segments.push_back(s);
  }
  return segments;
}

// The lines an entry's own line ends with, after those its "lines" lines
// gave before it; the chunks are taken.
std::vector<JournalSegment> withChunks(std::vector<JournalSegment>& chunks, std::vector<JournalSegment> own) {
  if (chunks.empty()) return own;
  std::vector<JournalSegment> all = std::move(chunks);
  chunks.clear();
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

// What the last element of the contents left (the zero values before any).
CarriedState lastAfter(const DrawingJournalContents& c, const std::optional<CarriedState>& sinceCut) {
  // A take-back outranks the entries: after it the next element starts from the values on the
  // "cut" line, which need not be those the last remaining element left. Lines that stay carry no
  // values and are skipped.
  if (sinceCut) return *sinceCut;
  for (auto it = c.entries.rbegin(); it != c.entries.rend(); ++it) {
    if (!it->stays) return it->after;
  }
  return CarriedState{};
}

// Only the lengths in bytes are compared; the record counts play no part.
bool within(const output::OutputMark& m, const output::OutputMark& files) {
  return m.dxf <= files.dxf && m.text <= files.text;
}

// Comparing with == would take 0 and -0 for equal and a NaN for different from itself. "before"
// may be left out only when the reader gets back the very same bits.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool same(const CarriedState& a, const CarriedState& b) {
  const output::EntityValues& u = a.values;
  const output::EntityValues& v = b.values;
  const CurveSampler& s = a.sampler;
  const CurveSampler& t = b.sampler;
  return sameBits(u.layer, v.layer) && sameBits(u.linetype, v.linetype) && sameBits(u.colour, v.colour) &&
         sameBits(u.x1, v.x1) && sameBits(u.y1, v.y1) && sameBits(u.x2, v.x2) && sameBits(u.y2, v.y2) &&
         sameBits(s.ax, t.ax) && sameBits(s.ay, t.ay) && sameBits(s.dx, t.dx) && sameBits(s.dy, t.dy) &&
         sameBits(s.px, t.px) && sameBits(s.py, t.py) && sameBits(s.m, t.m);
}

std::string journalStart(const RunSettings& settings, const std::string& calibrationName,
                         const std::array<double, 9>* transform) {
  // Each item starts with the line feed that ends the one before it, and the text-file item also
  // ends its own line. Scale 50 and interval 5 give the lines "scale 50" and "interval 5".
  std::string out(kMagic);
  out += "\nscale";
  put(out, settings.scale);
  out += "\ninterval";
  put(out, settings.interval);
  out += settings.textFile ? "\ntext-file yes\n" : "\ntext-file no\n";
  if (transform != nullptr) {
    out += "calibration " + calibrationName + "\ntransform";
    for (double h : *transform) put(out, h);
    out += '\n';
  }
  return out;
}

std::string journalStartMark(const output::OutputMark& start) {
  std::string out = "start";
  putMark(out, start);
  out += '\n';
  return out;
}

std::optional<DrawingJournalContents> readJournal(std::string_view text, std::string& why) {
  // A last line without its end was cut short by the end of a run.
  const std::size_t lastEnd = text.rfind('\n');
  // From here each line has its line feed, so the search in the loop always finds one. A text
  // without any line feed becomes empty and fails the settings check at the end.
  text = lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd + 1);
  DrawingJournalContents c;
  bool haveScale = false, haveInterval = false, haveText = false, haveStart = false;
  std::size_t lineNo = 0;
  // The values a take-back left, which the next element starts from.
  std::optional<CarriedState> sinceCut;
  std::vector<JournalSegment> chunks;  // the "lines" of the entry to come
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    ++lineNo;
    if (lineNo == 1) {
      if (line != kMagic) {
        why = "it is not a settings file of this station";
        return std::nullopt;
      }
      continue;
    }
    Words w(line);
    const std::string_view key = w.next();
    // The settings lines run on to the check at the foot of the loop, where one that does not read
    // refuses the whole file. The branches that end in continue pass over a line they cannot read
    // and keep the rest.
    bool good = true;
    if (key == "scale") {
      c.settings.scale = w.number<float>();
      haveScale = true;
    } else if (key == "interval") {
      c.settings.interval = w.number<float>();
      haveInterval = true;
    } else if (key == "text-file") {
      const std::string_view v = w.next();
      good = v == "yes" || v == "no";
      c.settings.textFile = v == "yes";
      haveText = true;
    } else if (key == "calibration") {
      // The name is taken with rest(), which consumes nothing, so done() would be false here and
      // the check below must not be reached.
      c.calibrationName = std::string(w.rest());
      continue;
    } else if (key == "transform") {
      std::array<double, 9> h{};
      for (double& v : h) v = w.number<double>();
      c.transform = h;
    } else if (key == "start") {
      c.start = readMark(w);
      haveStart = true;
    } else if (key == "element") {
      JournalEntry e;
      const std::string_view kind = w.next();
      good = kind == "line" || kind == "point" || kind == "curve";
      e.curve = kind == "curve";
      e.written.lines = w.number<std::uint64_t>();
      e.written.points = w.number<std::uint64_t>();
      e.end = readMark(w);
      // Without "before" the element starts from what the one before it
      // left.
      std::string_view next = w.next();
      if (next == "before") {
        e.before = readState(w);
        e.beforeIsLast = false;
        next = w.next();
      } else {
        // This must be worked out before the entry joins the list, while the last element there is
        // still the preceding one.
        e.before = lastAfter(c, sinceCut);
        e.beforeIsLast = true;
      }
      good = good && next == "after";
      e.after = readState(w);
      // The chunks are taken even when the line turns out not to read, so they cannot slip into
      // the next element.
      e.segments = withChunks(chunks, readSegments(w));
      if (good && w.done()) {
        c.entries.push_back(std::move(e));
        // The element's own "after" values now take over from those of the take-back.
        sinceCut.reset();
      }
      continue;
    } else if (key == "stays") {
      JournalEntry e;
      e.stays = true;
      e.segments = withChunks(chunks, readSegments(w));
      if (w.done()) c.entries.push_back(std::move(e));
      continue;
    } else if (key == "lines") {
      // The first lines of the element in progress, which its own line
      // completes.
      std::vector<JournalSegment> more = readSegments(w);
      if (w.done()) chunks.insert(chunks.end(), more.begin(), more.end());
      continue;
    } else if (key == "drop") {
      if (!chunks.empty()) chunks.pop_back();
      continue;
    } else if (key == "cut") {
      const output::OutputMark to = readMark(w);
      const CarriedState now = readState(w);
      if (!w.done()) continue;
      sinceCut = now;
      // Lines of no element are never taken back: a cut stops below them.
      while (!c.entries.empty() && !c.entries.back().stays && !within(c.entries.back().end, to)) {
        c.entries.pop_back();
      }
      // Values saved at the end of an earlier run describe the drawing before this cut.
      c.finalState.reset();
      continue;
    } else if (key == "state") {
      c.finalEnd = readMark(w);
      CarriedState s = readState(w);
      if (w.done()) c.finalState = s;
      continue;
    } else {
      continue;  // a line of a later version: passed over
    }
    if (!good || !w.done()) {
      why = "line " + std::to_string(lineNo) + " does not read";
      return std::nullopt;
    }
  }
  // The calibration and its transform may be absent, but these four lines may not. A scale of 0 is
  // refused as well.
  if (!haveScale || !haveInterval || !haveText || !haveStart || c.settings.scale == 0) {
    why = "it lacks the drawing's settings";
    return std::nullopt;
  }
  return c;
}

ResumePoint resumePoint(const DrawingJournalContents& contents, const output::OutputMark& files) {
  ResumePoint p;
  output::OutputMark end = contents.start;
  for (const JournalEntry& e : contents.entries) {
    // The first element past the files ends the list, along with everything after it. With ends at
    // 900 and 1400 and a DXF file of 1200 bytes, only the first is kept, and exact is false
    // because 900 is not 1200.
    if (!e.stays && !within(e.end, files)) break;
    p.entries.push_back(e);
    if (!e.stays) {
      end = e.end;
      p.state = e.after;
    }
  }
  p.exact = end.dxf == files.dxf && end.text == files.text;
  // The saved values count only if no entry was dropped and the last element still ends where they
  // were saved. Elements added after the "state" line move that end, and then the last element's
  // own values stand.
  if (contents.finalState && p.entries.size() == contents.entries.size() && contents.finalEnd.dxf == end.dxf &&
      contents.finalEnd.text == end.text) {
    p.state = *contents.finalState;
  }
  return p;
}

std::optional<platform::FeatureSink::Earlier> featureOf(const JournalEntry& e) {
  using platform::FeatureSink;
  if (e.stays) return std::nullopt;
  FeatureSink::Earlier f;
  if (e.curve || e.written.lines > 0) {
    f.layer = FeatureSink::Layer::Lines;
    f.curve = e.curve;
    // Three LINE records join four vertices.
    f.vertices = e.written.lines + 1;
  } else {
    f.layer = FeatureSink::Layer::Points;
    f.pointLayer = e.after.values.layer == 1 ? "ADD.LINE" : "0-0";
  }
  return f;
}

void DrawingJournal::segment(DrawingView::Pixel from, DrawingView::Pixel to, int colour,
                             DrawingView::Stroke stroke) {
  pending_.push_back({from, to, colour, stroke});
  // A curve of 10000 segments puts out two chunks of 4096 and leaves 1808 for its own line.
  if (pending_.size() >= kLinesChunk) {
    std::string out = "lines";
    putSegments(out, pending_);
    out += '\n';
    write_(out);
    pendingWritten_ += pending_.size();
    pending_.clear();
  }
}

void DrawingJournal::dropLast() {
  if (!pending_.empty()) {
    pending_.pop_back();
  } else if (pendingWritten_ > 0) {
    // The line is out in a chunk already: the reader drops it.
    write_("drop\n");
    // Keeps the count equal to the lines the reader still holds, which stays() relies on.
    --pendingWritten_;
  }
}

std::string formatEntry(const JournalEntry& e) {
  std::string out;
  if (e.stays) {
    out = "stays";
  } else {
    out = "element ";
    // A curve is named first, since it has LINE records too and would otherwise read back as a
    // chain.
    out += e.curve ? "curve" : e.written.lines > 0 ? "line" : "point";
    put(out, e.written.lines);
    put(out, e.written.points);
    putMark(out, e.end);
    if (!e.beforeIsLast) {
      out += " before";
      putState(out, e.before);
    }
    out += " after";
    putState(out, e.after);
  }
  putSegments(out, e.segments);
  out += '\n';
  return out;
}

void DrawingJournal::finished(bool curve, EntityCounts written, const CarriedState& before,
                              const output::OutputMark& end, const CarriedState& after) {
  JournalEntry e;
  e.curve = curve;
  e.written = written;
  e.end = end;
  e.before = before;
  // Must come before last_ takes the new values, or the element would be compared with its own
  // result.
  e.beforeIsLast = same(before, last_);
  e.after = after;
  e.segments = std::move(pending_);
  // A moved-from vector has no promised content, so it is emptied before the next element uses it.
  pending_.clear();
  pendingWritten_ = 0;
  last_ = after;
  write_(formatEntry(e));
}

void DrawingJournal::stays() {
  // When all the lines are already out in chunks, an entry with no segments is still written: it
  // closes those chunks, which the reader would otherwise give to the next element.
  if (pending_.empty() && pendingWritten_ == 0) return;
  JournalEntry e;
  e.stays = true;
  e.segments = std::move(pending_);
  pending_.clear();
  pendingWritten_ = 0;
  write_(formatEntry(e));
}

void DrawingJournal::cut(const output::OutputMark& to, const CarriedState& now) {
  // Matches the reader, which takes these values as the start of the next element.
  last_ = now;
  std::string out = "cut";
  putMark(out, to);
  putState(out, now);
  out += '\n';
  write_(out);
}

// Leaves last_ alone, because the reader works out a missing "before" from elements and cuts, not
// from this line.
void DrawingJournal::state(const output::OutputMark& end, const CarriedState& now) {
  std::string out = "state";
  putMark(out, end);
  putState(out, now);
  out += '\n';
  write_(out);
}

}  // namespace mirudan::modes
