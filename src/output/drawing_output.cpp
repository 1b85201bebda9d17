#include "output/drawing_output.h"

namespace mirudan::output {

void DrawingOutput::open(const std::string& sjisBaseName, bool textFile, float scale) {
  if (textFile) {
    textBackup_ = fs_.keepBackup(sjisBaseName + ".TXT");
    textFile_ = fs_.create(sjisBaseName + ".TXT");
    text_.emplace(*textFile_);
  }
  dxfBackup_ = fs_.keepBackup(sjisBaseName + ".DXF");
  dxfFile_ = fs_.create(sjisBaseName + ".DXF");
  dxf_.emplace(*dxfFile_);
  dxf_->header(scale);
}

void DrawingOutput::finish() {
  if (dxf_ && !dxfClosed_) {
    dxf_->trailer();
    dxfClosed_ = true;
    dxfFile_->close();
  }
  if (text_ && !textClosed_) {
    textClosed_ = true;
    textFile_->close();
  }
}

void DrawingOutput::finishAfterFailure() {
  if (dxf_ && !dxfClosed_) {
    dxfClosed_ = true;
    // Only a file cut back to a whole record may take the trailer; a file
    // whose header never got out whole is left empty, without one.
    bool whole = false;
    try {
      dxfFile_->truncate(dxf_->committed());
      whole = true;
    } catch (...) {
    }
    if (whole && dxf_->headerWritten() && !dxf_->trailerWritten()) {
      try {
        dxf_->trailer();
      } catch (...) {
        // No room for it: the last whole record stays the end of the file.
        try {
          dxfFile_->truncate(dxf_->committed());
        } catch (...) {
        }
      }
    }
    try {
      dxfFile_->close();
    } catch (...) {
    }
  }
  if (text_ && !textClosed_) {
    textClosed_ = true;
    try {
      textFile_->truncate(text_->committed());
    } catch (...) {
    }
    try {
      textFile_->close();
    } catch (...) {
    }
  }
}

std::vector<DrawingOutput::FileReport> DrawingOutput::report() const {
  std::vector<FileReport> files;
  if (dxf_) {
    FileReport r;
    r.path = dxfFile_->name();
    r.dxf = true;
    r.lines = dxf_->lines();
    r.points = dxf_->points();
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
