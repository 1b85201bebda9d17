// libFuzzer target for the command-line word. The bytes are a command tail
// (Shift JIS). Checks: no crash; the word is the tail from its first
// non-blank byte on, trailing blanks kept, with ASCII letters upper-cased and
// the second byte of every double-byte character left as it is; reading the
// word again changes nothing; and the text-file flag is set exactly when the
// word is "TXT".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "run/answers.h"
#include "sjis.h"

using mirudan::run::commandLineWord;
using mirudan::run::textFileFlag;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  const std::string word = commandLineWord(tail);

  const std::size_t start = tail.find_first_not_of(' ');
  const std::string_view rest = start == std::string_view::npos ? std::string_view() : tail.substr(start);
  check(word.size() == rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto in = static_cast<std::uint8_t>(rest[i]);
    const auto out = static_cast<std::uint8_t>(word[i]);
    if (mirudan::sjis::isLead(in)) {
      check(out == in);
      if (i + 1 < rest.size()) {
        check(word[i + 1] == rest[i + 1]);
        ++i;
      }
    } else if (in >= 'a' && in <= 'z') {
      check(out == in - 'a' + 'A');
    } else {
      check(out == in);
    }
  }
  check(commandLineWord(word) == word);
  check(textFileFlag(tail) == (word == "TXT"));
  return 0;
}
