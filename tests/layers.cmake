# The layer check: every #include "..." in src/ names a header of its own
# folder or of a folder it may use, so the layers stay as the build links
# them. Run as: cmake -DSOURCE_DIR=<src> -P layers.cmake
#
# Each folder and what it may include besides itself ("." is src/ itself:
# the Shift JIS rules and the program's texts, used by all).
#
# What the logic sees: the small interfaces and models.
set(MAY_platform/system .)
set(MAY_platform/screen .)
set(MAY_platform/console . platform/system platform/screen)
set(MAY_platform/port . platform/system)
set(MAY_platform/sheet . platform/system)
set(MAY_platform/features .)
set(PLATFORM platform/system platform/screen platform/console platform/port platform/sheet platform/features)
# The logic: only the platform pieces each layer uses, never a device.
set(MAY_output . platform/system)
set(MAY_digitizer . platform/system platform/port)
set(MAY_modes . ${PLATFORM} output digitizer)
set(MAY_run . ${PLATFORM} output digitizer modes)
# Rooms of their own beside the logic that work on a sheet's pixels or on
# map coordinates; they see the platform only.
set(MAY_snap . ${PLATFORM})
set(MAY_geo . ${PLATFORM})
# The devices the program plugs in, and the program that wires them.
set(DEVICES devices/port devices/screen devices/console devices/display devices/window devices/scan)
foreach(d ${DEVICES})
  set(MAY_${d} . ${PLATFORM} ${DEVICES} snap geo maps)
endforeach()
# The maps module's table: the scans, the ink and the map files.
set(MAY_maps . ${PLATFORM} devices/scan snap geo)
set(MAY_program . ${PLATFORM} ${DEVICES} snap geo maps output digitizer modes run)

# The folder a path below src/ belongs to: src/ itself, a logic folder, or a
# subfolder of the platform or the devices.
function(folder_of path out)
  if(path MATCHES "^(platform|devices)/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}" PARENT_SCOPE)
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
