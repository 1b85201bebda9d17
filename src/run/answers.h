// How the operator's typed answers and the command-line word are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirudan::run {

// One text item: leading blanks skipped; a text that begins with a double
// quote runs to the next double quote or the end of the line; otherwise it runs
// to the end of the line or the first comma, trailing blanks dropped. Only
// blanks may follow the item. Returns nothing when the answer is refused.
std::optional<std::string> parseTextAnswer(std::string_view answer);

// One decimal number (optional sign, digits, optional point, optional
// exponent) with blanks around it, rounded to single precision; an empty
// answer or blanks only give 0. Refused: anything else behind the number,
// hexadecimal forms, "inf", "nan", and numbers beyond the single range.
std::optional<float> parseNumberAnswer(std::string_view answer);
// The answer with the full-width digits, signs, point, exponent letter and
// blank that an input method types turned into their ASCII forms; every
// other byte as it is.
std::string halfWidthNumber(std::string_view answer);

// The command-line word from the command tail (Shift JIS): leading blanks
// skipped, ASCII letters upper-cased (both bytes of a double-byte character
// left alone), trailing blanks kept.
std::string commandLineWord(std::string_view tail);

// Whether the command-line word asks for the coordinate text file.
inline bool textFileFlag(std::string_view tail) { return commandLineWord(tail) == "TXT"; }

// The base name from a text answer: blanks around it dropped.
std::string trimBlanks(std::string_view text);

}  // namespace mirudan::run
