# The tablet's setting is read in one place: only the settings match the
# text of MIRUDAN_COM1 (its words and prefixes, and the evdev folder a path
# is told by); every other source file takes the typed value the settings
# make. Run as: cmake -DSOURCE_DIR=<src> -P tablet_texts.cmake
#
# The files allowed to hold the texts, below src/.
set(SETTINGS_FILES program/settings.h program/settings.cpp)
# A string literal that is one of the setting's words ("pen") or one of its
# prefixes ("replay:"), and the evdev folder as a prefix a text is tested
# against. A new kind of tablet adds its word or prefix here.
set(WORDS virtual pen)
set(PREFIXES replay replay-paced evemu scan)
list(JOIN WORDS "|" words)
list(JOIN PREFIXES "|" prefixes)
set(LITERAL "\"(${words})\"|\"(${prefixes}):\"")
set(PREFIX_TEST "(rfind|find|compare|starts_with)\\([^)]*\"/dev/input/\"")

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(bad 0)
foreach(f ${files})
  list(FIND SETTINGS_FILES "${f}" allowed)
  if(NOT allowed EQUAL -1)
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${f} lines REGEX "${LITERAL}|${PREFIX_TEST}")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    message(SEND_ERROR "${f}: reads the tablet's setting text; take the settings' typed value instead: ${line}")
    math(EXPR bad "${bad} + 1")
  endforeach()
endforeach()
if(bad GREATER 0)
  message(FATAL_ERROR "${bad} line(s) reading MIRUDAN_COM1's text outside the settings")
endif()
