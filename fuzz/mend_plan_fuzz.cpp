// libFuzzer target for the mend's planning. The input writes a drawing with
// the station's own writers (a DXF file, a coordinate text file or both) and
// damages it on the way: whole records, then bytes cut from the end, stray
// bytes, bytes changed, a trailer. Checks, for each plan: the file is refused,
// or what the plan keeps (with the trailer when it adds one) is planned again
// as a whole file with the same records, nothing more to cut; and a plan
// keeps and cuts exactly the bytes the file holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "output/coordinate_text_writer.h"
#include "output/dxf_writer.h"
#include "output/mend.h"

using mirudan::output::CoordinateTextWriter;
using mirudan::output::DxfWriter;
using mirudan::output::EntityValues;
using mirudan::output::MendPlan;
using mirudan::output::PairPlan;
using mirudan::output::PointEntity;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A file in memory, written by the writers and damaged by the input.
class StringFile : public mirudan::platform::OutputFile {
 public:
  explicit StringFile(std::string& bytes) : bytes_(bytes) {}
  void append(std::string_view bytes) override { bytes_.append(bytes); }
  std::uint64_t size() const override { return bytes_.size(); }
  void truncate(std::uint64_t size) override { bytes_.resize(static_cast<std::size_t>(size)); }
  void close() override {}
  const std::string& name() const override { return name_; }

 private:
  std::string& bytes_;
  std::string name_ = "fuzz";
};

// The bytes read back in pieces of a size the input chose, as a file is read.
class StringSource : public mirudan::platform::ByteSource {
 public:
  StringSource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::size_t read(char* into, std::size_t most) override {
    const std::size_t n = std::min({most, piece_, bytes_.size() - at_});
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// The input as a stream of small numbers; zeros once it runs out.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // A value of a few forms the writers meet: whole, fractional, negative,
  // large.
  float value() {
    const std::uint8_t kind = byte();
    const float v = static_cast<float>(byte()) + 256.0f * static_cast<float>(byte() % 16);
    switch (kind % 4) {
      case 0: return v;
      case 1: return v / 8.0f;
      case 2: return -v * 1.5f;
      default: return v * 12345.678f;
    }
  }
};

std::string kept(const std::string& bytes, const MendPlan& plan) {
  check(!plan.refused);
  check(plan.keep <= bytes.size());
  check(plan.keep + plan.cut == bytes.size());
  std::string out = bytes.substr(0, static_cast<std::size_t>(plan.keep));
  if (plan.addTrailer) out += DxfWriter::kTrailer;
  return out;
}

void checkWhole(const MendPlan& again, const MendPlan& plan, std::size_t size) {
  check(!again.refused);
  check(again.whole);
  check(again.keep == size && again.cut == 0 && !again.addTrailer);
  check(again.entities == plan.entities);
  check(again.records == plan.records);
  check(again.outOfStep == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint8_t mode = in.byte() % 3;  // 0 DXF, 1 text, 2 both files
  const std::size_t piece = 1 + in.byte() % 64;
  const bool withDxf = mode != 1, withText = mode != 0;

  std::string dxfBytes, textBytes;
  StringFile dxfFile(dxfBytes), textFile(textBytes);
  DxfWriter dxf(dxfFile);
  CoordinateTextWriter text(textFile);
  if (withDxf) {
    dxf.header(1.0f + static_cast<float>(in.byte()));
    dxf.flush();
  }
  bool ended = false;  // the trailer is written: the writers add no more records
  while (in.more()) {
    const std::uint8_t op = in.byte();
    // Which file the damage goes to, where there are two.
    std::string& target = withDxf && (!withText || op & 0x80) ? dxfBytes : textBytes;
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        if (ended) break;
        EntityValues v;
        v.layer = static_cast<float>(in.byte() % 4);
        v.linetype = static_cast<float>(in.byte() % 9);
        v.colour = static_cast<float>(in.byte() % 16);
        v.x1 = in.value();
        v.y1 = in.value();
        v.x2 = op % 8 == 1 ? v.x1 : in.value();
        v.y2 = op % 8 == 1 ? v.y1 : in.value();
        if (withText) text.record(v.x1, v.y1, v.x2, v.y2);
        if (withDxf) {
          const PointEntity mark{.selector = v.layer, .colour = v.colour, .x = v.x1, .y = v.y1};
          if (op % 8 == 0) dxf.line(v);
          if (op % 8 == 1) dxf.point(mark);
          if (op % 8 == 2) dxf.lineWithPoint(v, mark);
        }
        break;
      }
      case 3:  // a DXF record with no coordinate record (a chain's closing LINE)
        if (ended || !withDxf) break;
        {
          EntityValues v;
          v.x1 = in.value();
          v.y1 = in.value();
          dxf.line(v);
        }
        break;
      case 4: {  // bytes cut from the end
        const std::size_t n = std::min<std::size_t>(in.byte() + 256u * (in.byte() % 4), target.size());
        target.resize(target.size() - n);
        break;
      }
      case 5: {  // stray bytes, as a file system may leave them
        const std::size_t n = in.byte() % 32;
        for (std::size_t i = 0; i < n; ++i) target.push_back(static_cast<char>(in.byte()));
        break;
      }
      case 6:  // one byte changed
        if (!target.empty()) {
          const std::size_t at = (in.byte() + 256u * in.byte()) % target.size();
          target[at] = static_cast<char>(in.byte());
        }
        break;
      case 7:  // the end of the drawing
        if (ended || !withDxf) break;
        dxf.trailer();
        ended = true;
        break;
    }
    if (withDxf) dxf.flush();
    if (withText) text.flush();
  }

  if (mode == 0) {
    StringSource src(dxfBytes, piece);
    const MendPlan plan = mirudan::output::planDxfMend(src);
    if (plan.refused) return 0;
    const std::string mended = kept(dxfBytes, plan);
    StringSource again(mended, piece);
    checkWhole(mirudan::output::planDxfMend(again), plan, mended.size());
  } else if (mode == 1) {
    StringSource src(textBytes, piece);
    const MendPlan plan = mirudan::output::planTextMend(src);
    if (plan.refused) return 0;
    check(!plan.addTrailer);
    const std::string mended = kept(textBytes, plan);
    StringSource again(mended, piece);
    checkWhole(mirudan::output::planTextMend(again), plan, mended.size());
  } else {
    StringSource d(dxfBytes, piece), t(textBytes, piece);
    const PairPlan plan = mirudan::output::planPairMend(d, t);
    if (plan.dxf.refused || plan.text.refused) return 0;
    const std::string dxfMended = kept(dxfBytes, plan.dxf);
    const std::string textMended = kept(textBytes, plan.text);
    StringSource d2(dxfMended, piece), t2(textMended, piece);
    const PairPlan again = mirudan::output::planPairMend(d2, t2);
    checkWhole(again.dxf, plan.dxf, dxfMended.size());
    checkWhole(again.text, plan.text, textMended.size());
  }
  return 0;
}
