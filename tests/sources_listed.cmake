cmake_minimum_required(VERSION 3.20)
# The build lists its sources by name; this check fails when a source file
# in src/, tests/ or bench/ is named in no CMakeLists.txt, so a new file is
# never left out of the build (and its tests out of the suite) unseen.
# Run as: cmake -DROOT=<checkout> -P sources_listed.cmake
set(bad 0)
foreach(pair "src:CMakeLists.txt" "tests/support:tests/CMakeLists.txt"
             "tests/unit:tests/unit/CMakeLists.txt" "tests/system:tests/system/CMakeLists.txt"
             "bench:bench/CMakeLists.txt")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 dir)
  list(GET pair 1 list_file)
  file(READ "${ROOT}/${list_file}" listing)
  file(GLOB_RECURSE found RELATIVE "${ROOT}/${dir}" "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.c")
  foreach(f ${found})
    get_filename_component(name "${f}" NAME_WE)
    string(FIND "${listing}" "${name}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${dir}/${f} is not listed in ${list_file}")
      math(EXPR bad "${bad} + 1")
    endif()
  endforeach()
endforeach()
if(bad GREATER 0)
  message(FATAL_ERROR "${bad} source file(s) not in the build")
endif()
