# The command-line parser of vblank-summary, as the target `cli11`.
add_library(cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # CLI11 is headers only, so the Windows cross build takes the host's copy. Its folder alone is
  # linked into the build tree: /usr/include itself on a MinGW include path would let the host's
  # C library headers stand in for the target's.
  find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(cli11_include ${CMAKE_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${cli11_include})
  file(CREATE_LINK ${CLI11_INCLUDE_DIR}/CLI ${cli11_include}/CLI SYMBOLIC)
  target_include_directories(cli11 SYSTEM INTERFACE ${cli11_include})
else()
  find_package(CLI11 CONFIG REQUIRED)
  target_link_libraries(cli11 INTERFACE CLI11::CLI11)
endif()
