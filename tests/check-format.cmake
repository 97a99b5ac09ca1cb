# Checks that the project's C++ sources are as its .clang-format has them, and names those that
# are not. Run as a test: cmake -DCLANG_FORMAT=... -DSOURCE_DIR=... -P check-format.cmake
#
# The sources are the *.cpp and *.h files git tracks, or, outside a git work tree (a source
# archive), those in the source folders.
cmake_minimum_required(VERSION 3.25)
find_program(GIT git)
set(sources "")
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} -c core.quotePath=false ls-files -- "*.cpp" "*.h"
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE tracked RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
  endif()
  string(REPLACE "\n" ";" sources "${tracked}")
else()
  foreach(folder analysis bench fuzz platform probe summary tests timing)
    file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
      ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
    list(APPEND sources ${found})
  endforeach()
endif()
list(FILTER sources EXCLUDE REGEX "^$")
if(NOT sources)
  message(FATAL_ERROR "no C++ sources found in ${SOURCE_DIR}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status ERROR_VARIABLE complaints)
if(NOT status EQUAL 0)
  # Each complaint starts with the file's name: FILE:LINE:COLUMN: error: ...
  string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" places "${complaints}")
  set(unformatted "")
  foreach(place IN LISTS places)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" file "${place}")
    list(APPEND unformatted ${file})
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  if(NOT unformatted)
    message(FATAL_ERROR "${CLANG_FORMAT} failed:\n${complaints}")
  endif()
  list(JOIN unformatted "\n  " listed)
  list(JOIN unformatted " " arguments)
  message(FATAL_ERROR "Not formatted as .clang-format has them:\n  ${listed}\n"
    "Format them with: clang-format -i ${arguments}")
endif()
