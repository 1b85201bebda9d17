// Files read and rewritten whole, for mending a drawing after the fact.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace mirudan::platform {

class WholeFiles {
 public:
  virtual ~WholeFiles() = default;
  // The whole file (path in UTF-8). Throws PlatformFailure.
  virtual std::string read(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Replaces the file with `keep` followed by `add` (same mode), keeping the
  // original as `backup`, which must not exist yet: the new contents are
  // written and flushed beside it first, so that the file is at every moment
  // either the original or the new one. Throws PlatformFailure.
  virtual void rewrite(const std::string& path, std::string_view keep, std::string_view add,
                       const std::string& backup) = 0;
};

std::unique_ptr<WholeFiles> makePosixWholeFiles();

}  // namespace mirudan::platform
