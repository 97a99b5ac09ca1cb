# The header-only libraries of vblank-summary, each as a target of the project's own: the
# installed package where there is one (Debian's -dev package, vcpkg, Conan), else a pinned
# release fetched at configure time and checked against its hash. Without either, the summary is
# left out and the probe is built alone.
include(FetchContent)

# add_header_only_library(TARGET NAME shown-name PACKAGE package VERSION version HEADER header
#   IMPORTED imported-target [URL url HASH sha256] [DEFINITIONS definitions...]); without a URL,
#   only the installed package.
function(add_header_only_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;PACKAGE;VERSION;HEADER;IMPORTED;URL;HASH"
    "DEFINITIONS")
  if(CMAKE_CROSSCOMPILING AND MINGW)
    # The host's headers, which the toolchain's find-root mode would hide, from a folder that
    # holds only them: all of the host's /usr/include would let its C library stand in for the
    # target's.
    find_path(${name}_host_include ${arg_HEADER} PATHS /usr/include NO_DEFAULT_PATH
      NO_CMAKE_FIND_ROOT_PATH)
    if(${name}_host_include)
      get_filename_component(folder ${arg_HEADER} DIRECTORY)
      set(headers ${CMAKE_BINARY_DIR}/${name}-headers)
      file(COPY ${${name}_host_include}/${folder} DESTINATION ${headers})
      add_library(${name} INTERFACE)
      target_include_directories(${name} SYSTEM INTERFACE ${headers})
      target_compile_definitions(${name} INTERFACE ${arg_DEFINITIONS})
    endif()
  else()
    find_package(${arg_PACKAGE} ${arg_VERSION} CONFIG QUIET)
    if(NOT ${arg_PACKAGE}_FOUND AND arg_URL AND NOT FETCHCONTENT_FULLY_DISCONNECTED)
      FetchContent_Declare(${arg_PACKAGE} URL ${arg_URL} URL_HASH SHA256=${arg_HASH}
        DOWNLOAD_EXTRACT_TIMESTAMP ON)
      FetchContent_MakeAvailable(${arg_PACKAGE})
    endif()
    if(TARGET ${arg_IMPORTED})
      add_library(${name} INTERFACE)
      target_link_libraries(${name} INTERFACE ${arg_IMPORTED})
    endif()
  endif()
  if(NOT TARGET ${name})
    message(STATUS
      "vblank-summary is left out: ${arg_NAME} was neither found nor allowed to be fetched")
  endif()
endfunction()

# The command-line parser. The release Debian ships, from Debian's archive; the hash is the one
# its signed source description gives.
add_header_only_library(cli11 NAME CLI11 PACKAGE CLI11 VERSION 2.1 HEADER CLI/CLI.hpp
  IMPORTED CLI11::CLI11
  URL https://deb.debian.org/debian/pool/main/c/cli11/cli11_2.1.2+ds.orig.tar.xz
  HASH 8143d20b688e98ccce8e24562d3b68e5f47c12e896c42c7ca8553dbde5bed55d)

# The formatting of its texts, header-only on every build, so that no build gains a library to
# ship beside it; likewise from Debian's archive.
add_header_only_library(fmt_headers NAME {fmt} PACKAGE fmt VERSION 9 HEADER fmt/format.h
  IMPORTED fmt::fmt-header-only DEFINITIONS FMT_HEADER_ONLY=1
  URL https://deb.debian.org/debian/pool/main/f/fmtlib/fmtlib_9.1.0+ds1.orig.tar.gz
  HASH 84ce1c2d0be3a9863935137969dcec6970125caac032f82474640bfc81463583)

# The reading of a stored summary (--baseline): the installed package only, Debian's
# nlohmann-json3-dev, which the tests read the summary's JSON with too.
add_header_only_library(json_headers NAME "JSON for Modern C++" PACKAGE nlohmann_json VERSION 3
  HEADER nlohmann/json.hpp IMPORTED nlohmann_json::nlohmann_json)
