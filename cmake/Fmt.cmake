# The formatting library of the summary, {fmt}, header-only on every build as the target
# `fmt_headers`, so that no build gains a library to ship beside it: the installed package
# where there is one (Debian's libfmt-dev, vcpkg, Conan), else a pinned release fetched at
# configure time and checked against its hash. Without it, the summary is left out and the
# probe is built alone.
include(FetchContent)
if(CMAKE_CROSSCOMPILING AND MINGW)
  # The host's headers, which the toolchain's find-root mode would hide, from a folder that holds
  # only them: all of the host's /usr/include would let its C library stand in for the target's.
  find_path(fmt_host_include fmt/format.h PATHS /usr/include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  if(fmt_host_include)
    set(fmt_headers_dir ${CMAKE_BINARY_DIR}/fmt-headers)
    file(COPY ${fmt_host_include}/fmt DESTINATION ${fmt_headers_dir})
    add_library(fmt_headers INTERFACE)
    target_include_directories(fmt_headers SYSTEM INTERFACE ${fmt_headers_dir})
    target_compile_definitions(fmt_headers INTERFACE FMT_HEADER_ONLY=1)
  endif()
else()
  find_package(fmt 9 CONFIG QUIET)
  if(NOT fmt_FOUND AND NOT FETCHCONTENT_FULLY_DISCONNECTED)
    # The release Debian ships, from Debian's archive; the hash is the one its signed source
    # description gives.
    FetchContent_Declare(fmt
      URL https://deb.debian.org/debian/pool/main/f/fmtlib/fmtlib_9.1.0+ds1.orig.tar.gz
      URL_HASH SHA256=84ce1c2d0be3a9863935137969dcec6970125caac032f82474640bfc81463583
      DOWNLOAD_EXTRACT_TIMESTAMP ON)
    FetchContent_MakeAvailable(fmt)
  endif()
  if(TARGET fmt::fmt-header-only)
    add_library(fmt_headers INTERFACE)
    target_link_libraries(fmt_headers INTERFACE fmt::fmt-header-only)
  endif()
endif()
if(NOT TARGET fmt_headers)
  message(STATUS "vblank-summary is left out: {fmt} was neither found nor allowed to be fetched")
endif()
