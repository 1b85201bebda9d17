// The two output files of a run, from the header to the end of the program.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/coordinate_text_writer.h"
#include "output/dxf_writer.h"
#include "platform/system/files.h"

namespace mirudan::output {

class DrawingOutput {
 public:
  explicit DrawingOutput(platform::FileSystem& fs) : fs_(fs) {}

  // Creates base name + ".TXT" (only with the flag), then base name + ".DXF",
  // and writes the DXF header. A non-empty file that is replaced is kept as
  // its name + ".BAK" first. Throws PlatformFailure.
  void open(const std::string& sjisBaseName, bool textFile, float scale);

  bool isOpen() const { return dxf_.has_value(); }
  DxfWriter& dxf() { return *dxf_; }
  // Null when the text-file flag is clear.
  CoordinateTextWriter* text() { return text_ ? &*text_ : nullptr; }

  // The normal end: the trailer, the DXF file closed, then the text file
  // closed. Without an open DXF file only the text file is closed. Throws
  // PlatformFailure; finishAfterFailure() may follow.
  void finish();

  // After a failure: each file is cut back to its last whole record, the DXF
  // file is given its trailer wherever it can still be written (when its
  // header is complete), and both are closed. Never throws.
  void finishAfterFailure();

  // What a file holds, for the summary at the end of the run.
  struct FileReport {
    std::string path;  // UTF-8
    bool dxf = false;
    std::uint64_t lines = 0;    // LINE records (the DXF file)
    std::uint64_t points = 0;   // POINT records (the DXF file)
    std::uint64_t records = 0;  // records (the text file)
    std::uint64_t bytes = 0;
    std::string backup;  // the replaced file kept as, or ""
  };
  // The files created so far, the DXF file first.
  std::vector<FileReport> report() const;

 private:
  platform::FileSystem& fs_;
  std::unique_ptr<platform::OutputFile> dxfFile_;
  std::unique_ptr<platform::OutputFile> textFile_;
  std::optional<DxfWriter> dxf_;
  std::optional<CoordinateTextWriter> text_;
  std::string dxfBackup_;
  std::string textBackup_;
  // Set once a close has been attempted; a file is never touched again after.
  bool dxfClosed_ = false;
  bool textClosed_ = false;
};

}  // namespace mirudan::output
