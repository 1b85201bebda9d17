# The layer check: every #include "..." in src/ names a header of its own
# folder or of a folder it may use, so the layers stay as the build links
# them. Run as: cmake -DSOURCE_DIR=<src> -P layers.cmake
#
# Each folder and what it may include besides itself ("." is src/ itself:
# the Shift JIS rules and the program's texts, used by all).
set(MAY_platform/system .)
set(MAY_platform/screen .)
set(MAY_platform/console . platform/system platform/screen)
set(MAY_platform/port . platform/system)
set(MAY_platform/sheet .)
# The logic: the platform's interfaces, never the host side.
set(LOGIC_BASE . platform/system platform/screen platform/console platform/port platform/sheet)
set(MAY_output ${LOGIC_BASE})
set(MAY_digitizer ${LOGIC_BASE})
set(MAY_modes ${LOGIC_BASE} output digitizer)
set(MAY_run ${LOGIC_BASE} output digitizer modes)
# The host side main.cpp wires.
set(MAY_platform/display . platform/system platform/screen platform/console platform/port platform/sheet)
set(MAY_platform/process . platform/system platform/screen platform/console platform/port platform/sheet platform/display)

# The folder a path below src/ belongs to: src/ itself, a logic folder, or a
# platform subfolder (display/window counts as display).
function(folder_of path out)
  if(path MATCHES "^platform/([^/]+)/")
    set(${out} "platform/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} . PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(bad 0)
foreach(f ${files})
  folder_of("${f}" folder)
  if(f STREQUAL "main.cpp")
    continue()  # main wires everything
  endif()
  if(NOT folder STREQUAL "." AND NOT DEFINED MAY_${folder})
    message(SEND_ERROR "${f}: folder ${folder} has no place in the layers (tests/layers.cmake)")
    math(EXPR bad "${bad} + 1")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    folder_of("${header}" to)
    if(to STREQUAL folder)
      continue()
    endif()
    list(FIND MAY_${folder} "${to}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${f} includes ${header}: ${folder} may not use ${to} (\".\" is src/ itself)")
      math(EXPR bad "${bad} + 1")
    endif()
  endforeach()
endforeach()
if(bad GREATER 0)
  message(FATAL_ERROR "${bad} include(s) against the layers")
endif()
