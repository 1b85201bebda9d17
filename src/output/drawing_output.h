// The two output files of a run, from the header to the end of the program.
//
// Finished records are gathered per file and go to the files with one write
// each before every read of the tablet and every wait for a key (flush()),
// and whenever a buffer fills. The two files always describe the same
// elements: the output knows where each element of the drawing ends in both
// files (a mark), and after a failure cuts both back to the same last whole
// element.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity_counts.h"
#include "output/coordinate_text_writer.h"
#include "output/dxf_writer.h"
#include "platform/system/files.h"

namespace mirudan::output {

// Where an element of the drawing ends: both files' lengths in bytes of
// whole records (written or still buffered), and the records up to there.
struct OutputMark {
  std::uint64_t dxf = 0;
  std::uint64_t text = 0;
  EntityCounts entities;
  std::uint64_t textRecords = 0;
  bool operator==(const OutputMark&) const = default;
};

class DrawingOutput {
 public:
  explicit DrawingOutput(platform::FileSystem& fs) : fs_(fs) {}

  // Creates base name + ".TXT" (only with the flag), then base name + ".DXF",
  // and writes the DXF header. A non-empty file that is replaced is kept as
  // its name + ".BAK" first. Throws PlatformFailure.
  void open(const std::string& sjisBaseName, bool textFile, float scale);
  // Whether the backups of the drawing's files (the text file's only with
  // the flag) can be kept, before any file is moved: the settings file is
  // replaced before them. Throws PlatformFailure.
  void checkBackups(const std::string& sjisBaseName, bool textFile);

  // The drawing's settings file, created (or replaced, the old one kept as
  // its name + ".BAK") before the drawing's files with `start` as its first
  // lines: it is written before them at every write, so that it always
  // describes at least what they hold. Never throws: a drawing whose
  // settings file cannot be made goes on without one.
  void openSettings(const std::string& sjisName, std::string_view start);
  // A whole line (or lines) for the settings file, written with the next
  // write of the drawing's files. A settings file that cannot be written is
  // emptied and given up; the drawing's files go on as ever.
  void note(std::string_view lines);
  // The settings file's lines to the file now. Throws PlatformFailure.
  void flushSettings();

  // What a drawing taken up holds: its DXF file without the trailer, and
  // its coordinate text file.
  struct Prior {
    platform::ByteSource* dxf = nullptr;
    std::uint64_t dxfBytes = 0;
    EntityCounts entities;
    platform::ByteSource* text = nullptr;  // null without the text-file flag
    std::uint64_t textBytes = 0;
    std::uint64_t textRecords = 0;
  };
  // As open(), but the files start with what the drawing held before (both
  // are kept as .BAK first, as any replaced file is) in place of the header.
  void resume(const std::string& sjisBaseName, const Prior& prior);

  bool isOpen() const { return dxf_.has_value(); }
  DxfWriter& dxf() { return *dxf_; }
  // Null when the text-file flag is clear.
  CoordinateTextWriter* text() { return text_ ? &*text_ : nullptr; }

  // The buffered records to the files, the text file first. Throws
  // PlatformFailure.
  void flush();

  // Both files' lengths now. Taken between elements (never between an
  // element's text record and its DXF record), it is an element boundary.
  OutputMark mark() const;
  // Cuts both files back to a mark taken earlier, whether its bytes are
  // still buffered or already written: everything after it is gone from the
  // files. Throws PlatformFailure.
  void cutBack(const OutputMark& to);

  // The normal end: the buffered records, the trailer, the DXF file closed,
  // then the text file closed. Without an open DXF file only the text file
  // is closed. Throws PlatformFailure; finishAfterFailure() may follow.
  void finish();

  // After a failure: both files are brought to the same last whole element
  // (what is still buffered written, what is past it cut back), the DXF file
  // is given its trailer wherever it can still be written (when its header
  // is complete), and both are closed. Where the disk has no room left for
  // the trailer (a file system that cannot set room aside), both files are
  // cut back as many more elements as the trailer needs to fit in the disk
  // blocks the DXF file holds: a drawing that readers open with one element
  // less beats one they refuse.
  // Returns the records cut for the trailer. Never throws.
  EntityCounts finishAfterFailure();

  // What a file holds, for the summary at the end of the run.
  struct FileReport {
    std::string path;  // UTF-8
    bool dxf = false;
    EntityCounts entities;      // LINE and POINT records (the DXF file)
    std::uint64_t records = 0;  // records (the text file)
    std::uint64_t bytes = 0;
    std::string backup;  // the replaced file kept as, or ""
  };
  // The files created so far, the DXF file first.
  std::vector<FileReport> report() const;

 private:
  void elementEnded();
  void closeSettings();
  void giveUpSettings();
  // Writes the trailer; when that fails the DXF file is brought back to end
  // at `end`. Never throws.
  enum class TrailerTry { Written, NoRoom, Failed };
  TrailerTry tryTrailer(std::uint64_t end);
  // The record counts of the mark, once both files end there.
  void countsOf(const OutputMark& m);
  // The last mark at or below `bytes` of the DXF file (text: false) or the
  // text file.
  OutputMark lastMarkWithin(bool text, std::uint64_t bytes) const;

  platform::FileSystem& fs_;
  std::unique_ptr<platform::OutputFile> dxfFile_;
  std::unique_ptr<platform::OutputFile> textFile_;
  std::optional<DxfWriter> dxf_;
  std::optional<CoordinateTextWriter> text_;
  std::unique_ptr<platform::OutputFile> settingsFile_;
  std::optional<BufferedFile> settings_;
  std::string dxfBackup_;
  std::string textBackup_;
  // Element ends: those not yet written to both files, after up to
  // kMarksKept of those that are (enough to free a disk block or more when
  // the trailer must find room); the header's end is the first element end.
  std::vector<OutputMark> marks_;
  static constexpr std::size_t kMarksKept = 1024;
  // Set once a close has been attempted; a file is never touched again after.
  bool dxfClosed_ = false;
  bool textClosed_ = false;
};

}  // namespace mirudan::output
