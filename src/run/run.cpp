#include "run/run.h"

#include <optional>

#include "digitizer/digitizer_link.h"
#include "modes/drawing_view.h"
#include "modes/mode_context.h"
#include "modes/take_back.h"
#include "output/drawing_output.h"
#include "output/entity_values.h"
#include "platform/system/failure.h"
#include "platform/system/key_trap.h"
#include "run/mode_cycle.h"
#include "run/startup_dialogue.h"
#include "texts.h"

namespace mirudan::run {

int endStatus(const platform::KeyTrap& trap) {
  int signal = trap.stopMarked() ? trap.stopSignal() : 0;
  return signal > 0 ? 128 + signal : 0;
}

namespace {

std::string count(std::uint64_t n) { return std::to_string(n); }

// One line per file: "NAME.DXF: 12 LINE, 3 POINT, 2345 bytes", the text
// file with its records, and the backup kept of a replaced file.
std::vector<std::string> summaryLines(const std::vector<output::DrawingOutput::FileReport>& files,
                                      const output::DrawingOutput::Prior* before = nullptr) {
  std::vector<std::string> lines;
  for (const auto& f : files) {
    std::string line = f.path + ": ";
    if (f.dxf) {
      line += count(f.entities.lines) + " LINE, " + count(f.entities.points) + " POINT, ";
    } else {
      line += count(f.records) + (f.records == 1 ? " record, " : " records, ");
    }
    line += count(f.bytes) + (f.bytes == 1 ? " byte" : " bytes");
    // A drawing taken up: what it held before this run.
    if (f.dxf && before != nullptr) {
      line += " (" + count(before->entities.lines) + " LINE, " + count(before->entities.points) +
              " POINT before this run)";
    }
    if (!f.backup.empty()) line += "; the file it replaced is kept as " + f.backup;
    lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("no file written");
  return lines;
}

class Run {
 public:
  Run(const std::string& tail, RunPlatform& p, const digitizer::SheetTransform* sheet, const Continuation* c)
      : tail_(tail),
        p_(p),
        sheet_(sheet),
        continuation_(c),
        output_(p.files),
        view_(p.console, p.screen),
        journal_([this](std::string_view lines) { output_.note(lines); }) {}

  ~Run() { p_.console.beforeKeyWait(nullptr); }

  RunOutcome execute() {
    RunOutcome outcome = stages();
    outcome.summary = summaryLines(output_.report(), continuation_ != nullptr ? &continuation_->files : nullptr);
    // The points of a chain in progress at the end are in no file.
    const int open = p_.screen.status().openChain();
    if (open > 0 && output_.isOpen()) {
      outcome.summary.push_back(count(static_cast<std::uint64_t>(open)) +
                                (open == 1 ? " point" : " points") +
                                " of the chain in progress not written (button 1 or 2 makes a chain a line)");
    }
    if (refusal_) {
      outcome.status = 2;
      outcome.summary.insert(outcome.summary.begin(), *refusal_);
    }
    return outcome;
  }

 private:
  platform::KeyTrap& trap() { return p_.console.trap(); }

  RunOutcome stages() {
    try {
      try {
        if (!startUp()) return RunOutcome{};
        // Returns only when the tablet's input has ended: the run ends as
        // at F10.
        digitize();
      } catch (const platform::EndRequested&) {
      }
      return endOfRun();
    } catch (const platform::PlatformFailure& failure) {
      return failed(failure);
    }
  }

  // False when the dialogue ended the run quietly (an empty name or a scale
  // of 0): nothing is created and nothing is sent to the tablet.
  bool startUp() {
    // A tablet that cannot be reached is told before the first question; the
    // port opened here is the one the run takes further down.
    if (p_.openTablet) p_.openTablet();
    StartupDialogue dialogue(p_.console);
    if (continuation_ != nullptr) {
      settings_ = continuation_->settings;
      if (continuation_->askSettings) {
        if (!dialogue.askScaleAndInterval(settings_)) return false;
      } else {
        dialogue.title();
      }
    } else {
      std::optional<modes::RunSettings> settings = dialogue.ask(tail_);
      if (!settings) return false;
      settings_ = *settings;
    }
    p_.screen.status().setRun(settings_.baseName, settings_.scale, settings_.interval);
    if (p_.settingsChosen) p_.settingsChosen(settings_);
    if (p_.refuseWritten) {
      std::vector<std::string> written;
      for (const char* ext : {".DXF", ".TXT"}) {
        if (std::string(ext) == ".TXT" && !settings_.textFile) continue;
        written.push_back(settings_.baseName + ext);
        written.push_back(settings_.baseName + ext + ".BAK");
      }
      refusal_ = p_.refuseWritten(written);
      if (refusal_) {
        p_.console.clear();
        return false;
      }
    }
    // The tablet's port is taken before any file is created or replaced,
    // so that a tablet that cannot be reached leaves every file as it was.
    port_ = p_.openPort();
    trap().boundary();
    // The header is written with one write, so F10 can never come inside it;
    // the boundary after it lets the trailer follow a complete header.
    const std::array<double, 9>* transform = sheet_ != nullptr ? &sheet_->h : nullptr;
    // A backup that cannot be kept stops the run before the settings file is
    // replaced, too.
    output_.checkBackups(settings_.baseName,
                         continuation_ != nullptr ? continuation_->files.text != nullptr : settings_.textFile);
    if (continuation_ != nullptr) {
      // The settings file begins again with what the files hold.
      std::string start = modes::journalStart(settings_, p_.calibrationName, transform) +
                          modes::journalStartMark(continuation_->start);
      modes::CarriedState last;
      for (modes::JournalEntry e : continuation_->resume.entries) {
        if (!e.stays) {
          e.beforeIsLast = modes::same(e.before, last);
          last = e.after;
        }
        start += modes::formatEntry(e);
      }
      journal_.resumeFrom(last);
      output_.openSettings(settings_.baseName + kSettingsExtension, start);
      output_.resume(settings_.baseName, continuation_->files);
    } else {
      output_.openSettings(settings_.baseName + kSettingsExtension,
                           modes::journalStart(settings_, p_.calibrationName, transform));
      output_.open(settings_.baseName, settings_.textFile, settings_.scale);
      output_.note(modes::journalStartMark(output_.mark()));
    }
    if (p_.openFeatures) features_ = p_.openFeatures(settings_.baseName, settings_.scale);
    if (features_ != nullptr && continuation_ != nullptr && continuation_->resume.exact) {
      // The features of the earlier sittings are in take-back's reach only
      // when they are certainly those of the drawing's elements.
      std::vector<platform::FeatureSink::Earlier> earlier;
      for (const modes::JournalEntry& e : continuation_->resume.entries) {
        if (std::optional<platform::FeatureSink::Earlier> f = modes::featureOf(e)) earlier.push_back(*f);
      }
      earlierFeatures_ = features_->takeUp(earlier);
    }
    // Whatever is finished reaches the files before the program waits.
    p_.console.beforeKeyWait([this] { flush(); });
    trap().boundary();
    return true;
  }

  void digitize() {
    if (p_.overlay != nullptr) view_.setOverlay(p_.overlay);
    view_.drawFrame();
    trap().boundary();

    link_.emplace(std::move(port_), trap());
    link_->beforeReceive([this] { flush(); });
    if (sheet_) {
      // A record the calibration cannot take is never handed on: the status
      // line says why nothing happened.
      link_->setSheetTransform(*sheet_, [this](digitizer::RecordProblem problem) {
        p_.screen.status().setEvent(problem == digitizer::RecordProblem::OffTablet ? texts().record_off_tablet
                                                                                   : texts().record_cannot_map);
      });
    }
    link_->send("SC6350,4620");
    link_->send("OC0");
    link_->send("ST");
    trap().boundary();
    if (p_.digitizingBegins) p_.digitizingBegins();

    view_.help(texts().help_line);

    // BACKSPACE takes back the last point or element: the history keeps
    // what the view draws from here on.
    takeBack_.emplace(output_, p_.screen, values_);
    view_.setRecorder(&*takeBack_);
    if (p_.overlay != nullptr) takeBack_->watch(*p_.overlay);
    if (features_ != nullptr) takeBack_->watch(*features_);
    ctx_.emplace(modes::ModeContext{settings_, *link_, p_.console, trap(), view_, output_.dxf(), output_.text(),
                                    values_, &*takeBack_, features_});
    cycle_.emplace(*ctx_);
    if (continuation_ != nullptr) redraw(*continuation_);
    takeBack_->journal(&journal_);
    cycle_->run();
  }

  // The elements of the drawing taken up, drawn in their colours and in
  // their order, each in take-back's history as if digitized in this run;
  // then the values they left.
  void redraw(const Continuation& c) {
    output::OutputMark start = c.start;
    for (const modes::JournalEntry& e : c.resume.entries) {
      if (!e.stays) {
        std::optional<platform::FeatureSink::Layer> feature;
        if (earlierFeatures_) {
          if (std::optional<platform::FeatureSink::Earlier> f = modes::featureOf(e)) feature = f->layer;
        }
        takeBack_->restore(start, e.before, e.curve, feature);
      }
      for (const modes::JournalSegment& s : e.segments) view_.segment(s.from, s.to, s.colour, s.stroke);
      if (!e.stays) {
        takeBack_->finish(e.written);
        start = e.end;
      }
    }
    // Files that hold records after the last element the settings file
    // describes: taking that element back would cut them off with it, so
    // nothing drawn so far can be taken back.
    if (!c.resume.exact) takeBack_->settle();
    values_ = c.resume.state.values;
    cycle_->curve().setSampler(c.resume.state.sampler);
    p_.screen.status().setCounts(output_.dxf().counts());
  }

  RunOutcome endOfRun() {
    if (p_.endingBegins) p_.endingBegins();
    RunOutcome outcome;
    outcome.status = endStatus(trap());
    if (!output_.isOpen()) {
      // The end key before the output files exist (during the dialogue):
      // the run ends with nothing created.
      p_.console.clear();
      if (port_) port_->close();
      return outcome;
    }
    view_.status(texts().status_end);
    view_.clearReadout();
    p_.console.clear();
    // The values the next run of this drawing goes on from.
    if (cycle_) {
      journal_.stays();
      journal_.state(output_.mark(), {values_, cycle_->curve().sampler()});
    }
    output_.finish();
    if (features_ != nullptr) features_->commit();
    if (link_) link_->close();
    if (port_) port_->close();
    return outcome;
  }

  RunOutcome failed(const platform::PlatformFailure& failure) {
    const EntityCounts cut = output_.finishAfterFailure();
    if (link_) link_->close();
    if (port_) port_->close();
    RunOutcome outcome;
    outcome.status = 1;
    outcome.message = failure.message();
    outcome.detail = failure.detail();
    if (cut.total() > 0) {
      outcome.detail += "; " + count(cut.lines) + " LINE and " + count(cut.points) +
                        " POINT records cut as well, so that the trailer fits";
    }
    return outcome;
  }

 private:
  // The finished records to the files, and the finished elements to the map
  // features: before every read of the tablet and every wait for a key.
  void flush() {
    output_.flush();
    if (features_ != nullptr) features_->commit();
  }

  std::string tail_;
  RunPlatform& p_;
  const digitizer::SheetTransform* sheet_;
  const Continuation* continuation_;
  modes::RunSettings settings_;
  output::DrawingOutput output_;
  output::EntityValues values_;
  modes::DrawingView view_;
  // The port from start-up until the link takes it over.
  std::unique_ptr<platform::Port> port_;
  std::optional<digitizer::DigitizerLink> link_;
  std::optional<modes::TakeBack> takeBack_;
  platform::FeatureSink* features_ = nullptr;  // the map features, or null
  // The map features hold the elements of the drawing taken up.
  bool earlierFeatures_ = false;
  // Why the files the run was to write were refused.
  std::optional<std::string> refusal_;
  modes::DrawingJournal journal_;
  std::optional<modes::ModeContext> ctx_;
  std::optional<ModeCycle> cycle_;
};

}  // namespace

RunOutcome runSystem(const std::string& commandTail, RunPlatform& platform, const digitizer::SheetTransform* sheet,
                     const Continuation* continuation) {
  Run run(commandTail, platform, sheet, continuation);
  return run.execute();
}

}  // namespace mirudan::run
