#include "output/drawing_output.h"

#include <algorithm>

#include "platform/system/failure.h"

namespace mirudan::output {

void DrawingOutput::openSettings(const std::string& sjisName, std::string_view start) {
  // One that cannot be made leaves the drawing without it; the drawing's
  // own files then say what is wrong with the place.
  try {
    fs_.keepBackup(sjisName);
    settingsFile_ = fs_.create(sjisName);
  } catch (const platform::PlatformFailure&) {
    return;
  }
  settings_.emplace(*settingsFile_);
  settings_->append(start);
  flushSettings();
}

void DrawingOutput::note(std::string_view lines) {
  if (!settings_) return;
  try {
    settings_->append(lines);
  } catch (const platform::PlatformFailure&) {
    giveUpSettings();
  }
}

void DrawingOutput::flushSettings() {
  if (!settings_) return;
  try {
    settings_->flush();
  } catch (const platform::PlatformFailure&) {
    giveUpSettings();
  }
}

void DrawingOutput::giveUpSettings() {
  // The drawing matters, its settings file does not: a settings file that
  // cannot be written whole is emptied (its room on the disk goes back to
  // the drawing) and left alone for the rest of the run. A later run then
  // takes the drawing up as one made without it.
  settings_.reset();
  settingsFile_->setPending({});
  try {
    settingsFile_->truncate(0);
  } catch (...) {
  }
  try {
    settingsFile_->close();
  } catch (...) {
  }
}

void DrawingOutput::checkBackups(const std::string& sjisBaseName, bool textFile) {
  // Every backup is checked before any file is moved, so that a backup that
  // cannot be kept leaves all of the files as they were.
  if (textFile) fs_.checkBackup(sjisBaseName + ".TXT");
  fs_.checkBackup(sjisBaseName + ".DXF");
}

void DrawingOutput::resume(const std::string& sjisBaseName, const Prior& prior) {
  marks_.clear();
  checkBackups(sjisBaseName, prior.text != nullptr);
  if (prior.text != nullptr) {
    textBackup_ = fs_.keepBackup(sjisBaseName + ".TXT");
    textFile_ = fs_.create(sjisBaseName + ".TXT");
    text_.emplace(*textFile_);
    text_->out().beforeWrite([this] { flushSettings(); });
    copyInto(text_->out(), *prior.text, prior.textBytes);
    text_->setRecords(prior.textRecords);
  }
  dxfBackup_ = fs_.keepBackup(sjisBaseName + ".DXF");
  dxfFile_ = fs_.create(sjisBaseName + ".DXF");
  dxf_.emplace(*dxfFile_);
  dxf_->out().beforeWrite([this] { flushSettings(); });
  dxf_->resume(*prior.dxf, prior.dxfBytes, prior.entities);
  elementEnded();
  dxf_->onElementEnd([this] { elementEnded(); });
}

void DrawingOutput::open(const std::string& sjisBaseName, bool textFile, float scale) {
  marks_.assign(1, OutputMark{});
  checkBackups(sjisBaseName, textFile);
  if (textFile) {
    textBackup_ = fs_.keepBackup(sjisBaseName + ".TXT");
    textFile_ = fs_.create(sjisBaseName + ".TXT");
    text_.emplace(*textFile_);
    text_->out().beforeWrite([this] { flushSettings(); });
  }
  dxfBackup_ = fs_.keepBackup(sjisBaseName + ".DXF");
  dxfFile_ = fs_.create(sjisBaseName + ".DXF");
  dxf_.emplace(*dxfFile_);
  dxf_->out().beforeWrite([this] { flushSettings(); });
  dxf_->header(scale);
  elementEnded();  // a whole header is the first place a file may end
  dxf_->onElementEnd([this] { elementEnded(); });
}

OutputMark DrawingOutput::mark() const {
  OutputMark m;
  if (dxf_) {
    m.dxf = dxf_->committed();
    m.entities = dxf_->counts();
  }
  if (text_) {
    m.text = text_->committed();
    m.textRecords = text_->records();
  }
  return m;
}

void DrawingOutput::countsOf(const OutputMark& m) {
  if (dxf_) dxf_->setCounts(m.entities);
  if (text_) text_->setRecords(m.textRecords);
}

void DrawingOutput::elementEnded() { marks_.push_back(mark()); }

void DrawingOutput::flush() {
  flushSettings();
  if (text_ && !textClosed_) text_->flush();
  if (dxf_ && !dxfClosed_) dxf_->flush();
  // Everything is written: the last kMarksKept element ends are kept (the
  // list is trimmed only once it holds twice as many).
  if (marks_.size() > 2 * kMarksKept) marks_.erase(marks_.begin(), marks_.end() - kMarksKept);
}

void DrawingOutput::cutBack(const OutputMark& to) {
  if (text_) text_->out().cutBack(to.text);
  if (dxf_) dxf_->out().cutBack(to.dxf);
  countsOf(to);
  while (!marks_.empty() && (marks_.back().dxf > to.dxf || marks_.back().text > to.text)) marks_.pop_back();
  if (marks_.empty() || !(marks_.back() == to)) marks_.push_back(to);
}

OutputMark DrawingOutput::lastMarkWithin(bool text, std::uint64_t bytes) const {
  for (auto it = marks_.rbegin(); it != marks_.rend(); ++it) {
    if ((text ? it->text : it->dxf) <= bytes) return *it;
  }
  return OutputMark{};
}

void DrawingOutput::finish() {
  flushSettings();
  if (text_ && !textClosed_) text_->flush();
  if (dxf_ && !dxfClosed_) {
    dxf_->trailer();
    dxfClosed_ = true;
    dxfFile_->close();
  }
  if (text_ && !textClosed_) {
    textClosed_ = true;
    textFile_->close();
  }
  closeSettings();
}

void DrawingOutput::closeSettings() {
  flushSettings();
  if (!settings_) return;
  settings_.reset();
  try {
    settingsFile_->close();
  } catch (const platform::PlatformFailure&) {
  }
}

DrawingOutput::TrailerTry DrawingOutput::tryTrailer(std::uint64_t end) {
  TrailerTry result = TrailerTry::Written;
  try {
    dxf_->trailer();
    return result;
  } catch (const platform::PlatformFailure& f) {
    result = f.kind() == platform::FailureKind::DiskFull ? TrailerTry::NoRoom : TrailerTry::Failed;
  } catch (...) {
    result = TrailerTry::Failed;
  }
  // The file ends with its last whole element again.
  dxf_->out().settle(end);
  return result;
}

EntityCounts DrawingOutput::finishAfterFailure() {
  EntityCounts cut;
  // The last whole element, lowered as long as a file cannot be brought to
  // it: a file whose write fails holds only what reached the disk, and the
  // other file is cut back to the same element.
  OutputMark target = marks_.empty() ? OutputMark{} : marks_.back();
  bool dxfWhole = !dxf_ || dxfClosed_;
  for (bool settled = false; !settled;) {
    settled = true;
    if (text_ && !textClosed_) {
      const std::uint64_t holds = text_->out().settle(target.text);
      if (holds < target.text) {
        target = lastMarkWithin(true, holds);
        settled = false;
        continue;
      }
    }
    if (dxf_ && !dxfClosed_) {
      const std::uint64_t holds = dxf_->out().settle(target.dxf);
      dxfWhole = holds == target.dxf;
      if (holds < target.dxf) {
        target = lastMarkWithin(false, holds);
        settled = false;
      }
    }
  }
  countsOf(target);
  if (dxf_ && !dxfClosed_) {
    dxfClosed_ = true;
    // Only a file that ends with a whole record may take the trailer; a file
    // whose header never got out whole is left empty, without one.
    if (dxfWhole && target.dxf > 0 && dxf_->headerWritten() && !dxf_->trailerWritten()) {
      const OutputMark reached = target;
      const TrailerTry first = tryTrailer(target.dxf);
      // No room for it where the file system could not set any aside: the
      // disk gives room in whole blocks, so when the file ends too close to
      // the end of its last block for the trailer, both files step back to
      // the last element end that leaves the trailer room in that block
      // (which the file holds, or which the cut gives back to the disk), and
      // the trailer is tried once more. Where the trailer would have fitted
      // in the block, or the block size is not known, room is not what it
      // lacked, and nothing more is cut.
      const std::uint64_t block = dxfFile_->blockSize();
      const std::uint64_t trailer = DxfWriter::kTrailerSize;
      const std::uint64_t room = block > 0 ? (target.dxf + block - 1) / block * block : 0;
      if (first == TrailerTry::NoRoom && block > 0 && target.dxf + trailer > room) {
        auto earlier = std::find_if(marks_.rbegin(), marks_.rend(), [&](const OutputMark& m) {
          return m.dxf > 0 && m.dxf < target.dxf && m.dxf + trailer <= room;
        });
        if (earlier != marks_.rend() && dxf_->out().settle(earlier->dxf) == earlier->dxf) {
          target = *earlier;
          if (text_ && !textClosed_) text_->out().settle(target.text);
          countsOf(target);
          tryTrailer(target.dxf);
        }
      }
      cut = reached.entities - target.entities;
    }
    try {
      dxfFile_->close();
    } catch (...) {
    }
  }
  if (text_ && !textClosed_) {
    textClosed_ = true;
    try {
      textFile_->close();
    } catch (...) {
    }
  }
  try {
    closeSettings();
  } catch (...) {
  }
  return cut;
}

std::vector<DrawingOutput::FileReport> DrawingOutput::report() const {
  std::vector<FileReport> files;
  if (dxf_) {
    FileReport r;
    r.path = dxfFile_->name();
    r.dxf = true;
    r.entities = dxf_->counts();
    r.bytes = dxf_->committed();
    r.backup = dxfBackup_;
    files.push_back(r);
  }
  if (text_) {
    FileReport r;
    r.path = textFile_->name();
    r.records = text_->records();
    r.bytes = text_->committed();
    r.backup = textBackup_;
    files.push_back(r);
  }
  return files;
}

}  // namespace mirudan::output
