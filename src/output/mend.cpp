#include "output/mend.h"

#include <cctype>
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

// Complete lines (ended by CR LF) one after the other.
class Lines {
 public:
  explicit Lines(std::string_view bytes) : bytes_(bytes) {}
  // The next complete line, or false when only a line without its end (or
  // nothing) is left.
  bool next(std::string_view& line) {
    const std::size_t end = bytes_.find("\r\n", at_);
    if (end == std::string_view::npos) return false;
    line = bytes_.substr(at_, end - at_);
    at_ = end + 2;
    return true;
  }
  std::size_t at() const { return at_; }
  void seek(std::size_t at) { at_ = at; }
  // Nothing complete is left: only part of a line.
  bool onlyPartLeft() const { return bytes_.find("\r\n", at_) == std::string_view::npos; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Where the file's own bytes end: a file system may leave zero bytes behind
// the last write that reached the disk.
std::size_t withoutZeroTail(std::string_view bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == '\0') --end;
  return end;
}

enum class Step { Record, Ended, Foreign };

// One LINE or POINT record at the reader's place. Ended: the bytes ran out
// inside it (a half record, cut); Foreign: a complete line that this
// station does not write there.
Step readRecord(Lines& in, bool& isLine) {
  static const std::string kCodes[] = {whole(0), whole(8), whole(6), whole(62), whole(10),
                                        whole(20), whole(11), whole(21)};
  std::string_view code, value;
  auto pair = [&](const std::string& want, auto valueOk) -> Step {
    if (!in.next(code)) return Step::Ended;
    if (code != want) return Step::Foreign;
    if (!in.next(value)) return Step::Ended;
    return valueOk(value) ? Step::Record : Step::Foreign;
  };
  Step s = pair(kCodes[0], [&](std::string_view v) { return v == "LINE" || v == "POINT"; });
  if (s != Step::Record) return s;
  isLine = value == "LINE";
  auto number = [](std::string_view v) { return isNumber(v); };
  if (isLine) {
    if ((s = pair(kCodes[1], [](std::string_view v) { return v == "ADD.LINE" || isNumber(v); })) != Step::Record) return s;
    if ((s = pair(kCodes[2], isLinetype)) != Step::Record) return s;
    for (int i : {3, 4, 5, 6, 7}) {
      if ((s = pair(kCodes[i], number)) != Step::Record) return s;
    }
    return Step::Record;
  }
  if ((s = pair(kCodes[1], [](std::string_view v) { return v == "ADD.LINE" || v == " 0-0"; })) != Step::Record) {
    return s;
  }
  for (int i : {3, 4, 5}) {
    if ((s = pair(kCodes[i], number)) != Step::Record) return s;
  }
  return Step::Record;
}

MendPlan refuse(std::string reason) {
  MendPlan p;
  p.refused = true;
  p.reason = std::move(reason);
  return p;
}

}  // namespace

MendPlan planDxfMend(std::string_view bytes) {
  const std::vector<std::string>& header = headerLines();
  Lines in(bytes.substr(0, withoutZeroTail(bytes)));
  std::string_view line;
  bool headerWhole = false;
  for (std::size_t i = 0; i < kHeaderLines; ++i) {
    if (!in.next(line)) {
      // The header cut short is still this station's when what is there of
      // its line is the line's beginning.
      const std::string_view part = bytes.substr(in.at(), withoutZeroTail(bytes) - in.at());
      const std::string want = header[i] + "\r\n";
      const bool extent = i == kExtentLines[0] || i == kExtentLines[1];
      if (!extent && want.compare(0, part.size(), part) != 0) break;
      return refuse("its header is not whole, so it holds no drawing to keep");
    }
    const bool extent = i == kExtentLines[0] || i == kExtentLines[1];
    if (extent ? !isNumber(line) : line != header[i]) break;
    if (i + 1 == kHeaderLines) headerWhole = true;
  }
  if (!headerWhole) return refuse("not a DXF file of mirudan (it does not begin with mirudan's header)");
  MendPlan plan;
  for (;;) {
    const std::size_t start = in.at();
    if (bytes.substr(start) == kTrailer) {
      plan.whole = true;
      plan.keep = bytes.size();
      return plan;
    }
    bool isLine = false;
    const Step s = readRecord(in, isLine);
    if (s == Step::Record) {
      ++(isLine ? plan.entities.lines : plan.entities.points);
      continue;
    }
    if (s == Step::Foreign) {
      // Only the trailer, whole or in part, may stand where a record does.
      in.seek(start);
      bool trailerPart = true;
      for (std::string_view want : {" 0 ", "ENDSEC", " 0 ", "EOF"}) {
        if (!in.next(line)) break;
        if (line != want) trailerPart = false;
      }
      if (!trailerPart || !in.onlyPartLeft()) {
        return refuse("not a DXF file of mirudan (behind its record " + std::to_string(plan.entities.total()) +
                      " stands something else)");
      }
    }
    plan.keep = start;
    plan.cut = bytes.size() - start;
    plan.addTrailer = true;
    return plan;
  }
}

MendPlan planTextMend(std::string_view bytes) {
  Lines in(bytes.substr(0, withoutZeroTail(bytes)));
  std::string_view line;
  MendPlan plan;
  std::size_t wholeEnd = 0;
  std::uint64_t lines = 0;
  while (in.next(line)) {
    if (!isCoordinateLine(line)) {
      return refuse("not a coordinate text file of mirudan (line " + std::to_string(lines + 1) +
                    " is not a line of two numbers)");
    }
    if (++lines % 2 == 0) wholeEnd = in.at();
  }
  plan.records = lines / 2;
  plan.keep = wholeEnd;
  plan.cut = bytes.size() - wholeEnd;
  plan.whole = plan.cut == 0;
  return plan;
}

MendOutcome mendFile(const std::string& path, platform::WholeFiles& files) {
  MendOutcome out;
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string ext = path.size() >= 4 ? upper(path.substr(path.size() - 4)) : "";
  const bool dxf = ext == ".DXF";
  const std::string shown = platform::printable(path);
  if (!dxf && ext != ".TXT") {
    out.status = 1;
    out.message = "mirudan: " + shown + ": not mended: --mend takes a drawing's .DXF or .TXT file; the file is left as it is\n";
    return out;
  }
  const std::string backup = path + ".BAK";
  try {
    const std::string bytes = files.read(path);
    const MendPlan plan = dxf ? planDxfMend(bytes) : planTextMend(bytes);
    const std::string kept =
        dxf ? std::to_string(plan.entities.lines) + " LINE and " + std::to_string(plan.entities.points) + " POINT records"
            : std::to_string(plan.records) + (plan.records == 1 ? " record" : " records");
    if (plan.refused) {
      out.status = 1;
      out.message = "mirudan: " + shown + ": not mended: " + plan.reason + "; the file is left as it is\n";
      return out;
    }
    if (plan.whole) {
      out.report = shown + ": already whole (" + kept + "); nothing changed\n";
      return out;
    }
    if (files.exists(backup)) {
      out.status = 1;
      out.message = "mirudan: " + shown + ": not mended: " + platform::printable(backup) +
                    " exists; move it away first; the file is left as it is\n";
      return out;
    }
    files.rewrite(path, std::string_view(bytes).substr(0, plan.keep), plan.addTrailer ? kTrailer : "", backup);
    out.report = shown + ": mended: " + kept + " kept, " + std::to_string(plan.cut) +
                 (plan.cut == 1 ? " byte" : " bytes") + " cut" + (plan.addTrailer ? ", the trailer added" : "") +
                 "; the original is kept as " + platform::printable(backup) + "\n";
  } catch (const platform::PlatformFailure& f) {
    out.status = 1;
    out.message = f.message() + "\n" + platform::printable(f.detail()) + "\n";
  }
  return out;
}

}  // namespace mirudan::output
