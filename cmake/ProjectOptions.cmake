# Compiler settings every target of the project takes, by linking project_options.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)

# Warnings become errors through CMAKE_COMPILE_WARNING_AS_ERROR, which the presets set, so that
# a user with a newer compiler is not stopped by a warning it has newly learnt.
target_compile_options(project_options INTERFACE
  $<$<CXX_COMPILER_ID:MSVC>:/W4 /permissive->
  $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion>)

# windows.h without the rarely used parts of the API, and without the min and max macros that
# would break std::min and std::max.
if(WIN32)
  target_compile_definitions(project_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

option(VBLANK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VBLANK_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "VBLANK_SANITIZE needs GCC or Clang")
  endif()
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(project_options INTERFACE ${sanitize_flags})
  target_link_options(project_options INTERFACE ${sanitize_flags})
endif()

option(VBLANK_FUZZ "Build the fuzz targets, with every target instrumented for them (needs Clang)" OFF)
if(VBLANK_FUZZ)
  target_compile_options(project_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
