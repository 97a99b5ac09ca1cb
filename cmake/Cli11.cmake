# The command-line parser of vblank-summary, as the target `cli11`: the installed package where
# there is one (Debian's libcli11-dev, vcpkg, Conan), else a pinned release fetched at configure
# time and checked against its hash. Only the summary needs it; without it, the summary is left
# out and the probe is built alone.
include(FetchContent)
if(CMAKE_CROSSCOMPILING AND MINGW)
  # Header-only, so the Windows cross build takes the host's package, which the toolchain's
  # find-root mode would hide. Its headers sit in the host's /usr/include, which is searched
  # after MinGW's own: first, it would let the host's C library stand in for the target's.
  find_package(CLI11 2.1 CONFIG QUIET PATHS /usr/share/cmake /usr/lib/cmake NO_CMAKE_FIND_ROOT_PATH)
  if(CLI11_FOUND)
    get_target_property(cli11_headers CLI11::CLI11 INTERFACE_INCLUDE_DIRECTORIES)
    add_library(cli11 INTERFACE)
    target_compile_options(cli11 INTERFACE -idirafter ${cli11_headers})
  endif()
else()
  find_package(CLI11 2.1 CONFIG QUIET)
  if(NOT CLI11_FOUND AND NOT FETCHCONTENT_FULLY_DISCONNECTED)
    # The release Debian ships, from Debian's archive; the hash is the one its signed source
    # description gives.
    FetchContent_Declare(CLI11
      URL https://deb.debian.org/debian/pool/main/c/cli11/cli11_2.1.2+ds.orig.tar.xz
      URL_HASH SHA256=8143d20b688e98ccce8e24562d3b68e5f47c12e896c42c7ca8553dbde5bed55d
      DOWNLOAD_EXTRACT_TIMESTAMP ON)
    FetchContent_MakeAvailable(CLI11)
  endif()
  if(TARGET CLI11::CLI11)
    add_library(cli11 INTERFACE)
    target_link_libraries(cli11 INTERFACE CLI11::CLI11)
  endif()
endif()
if(NOT TARGET cli11)
  message(STATUS "vblank-summary is left out: CLI11 was neither found nor allowed to be fetched")
endif()
