// Taking back an element with the history full: the drawing is recomposed
// from the picture and every line still in the history, so this is the
// longest a BACKSPACE can take. Files are held in memory.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "modes/drawing_view.h"
#include "modes/take_back.h"
#include "output/drawing_output.h"
#include "platform/console/console.h"
#include "platform/screen/screen_model.h"
#include "platform/system/files.h"
#include "platform/system/reactor.h"

namespace {

using namespace mirudan;

class MemoryFile : public platform::OutputFile {
 public:
  void append(std::string_view bytes) override { bytes_.append(bytes); }
  std::uint64_t size() const override { return bytes_.size(); }
  void truncate(std::uint64_t size) override { bytes_.resize(size); }
  void close() override {}
  const std::string& name() const override { return name_; }

 private:
  std::string bytes_;
  std::string name_ = "bench";
};

class MemoryFiles : public platform::FileSystem {
 public:
  std::unique_ptr<platform::OutputFile> create(std::string_view) override { return std::make_unique<MemoryFile>(); }
};

// Elements of `lines` segments each across the frame, until the history
// holds `elements` of them.
void BM_TakeBackFullHistory(benchmark::State& state) {
  const auto elements = static_cast<std::size_t>(state.range(0));
  const auto lines = static_cast<int>(modes::TakeBack::kMaxLines / elements);
  MemoryFiles files;
  output::DrawingOutput out(files);
  out.open("B", true, 100);
  platform::ScreenModel screen;
  platform::KeyTrap trap;
  platform::Keyboard keyboard{trap};
  platform::Reactor reactor{trap};
  platform::Console console(screen, keyboard, reactor);
  modes::DrawingView view(console, screen);
  output::EntityValues values;
  modes::TakeBack history(out, screen, values);
  view.drawFrame();
  view.setRecorder(&history);
  auto element = [&](std::size_t k) {
    history.begin();
    for (int i = 0; i < lines; ++i) {
      const float x = 170.0f + static_cast<float>((k * 7 + static_cast<std::size_t>(i)) % 460);
      view.segment({x, 40}, {630.0f - x + 170.0f, 360}, modes::DrawingView::kBlue);
      out.dxf().line({.layer = 0, .linetype = 0, .colour = 1, .x1 = x, .y1 = 0, .x2 = x, .y2 = 1});
    }
    history.finish({static_cast<std::uint64_t>(lines), 0});
  };
  for (std::size_t k = 0; k < elements; ++k) element(k);
  std::size_t k = elements;
  for (auto _ : state) {
    history.takeBackElement();
    state.PauseTiming();
    element(k++);
    state.ResumeTiming();
  }
  state.counters["lines_recomposed"] = static_cast<double>(history.lines());
}
BENCHMARK(BM_TakeBackFullHistory)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
