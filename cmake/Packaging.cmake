# What `cmake --install` puts where, and the packages `cpack` makes of it: a zip for Windows,
# a flat folder as Windows users expect; a .tar.gz and a .deb for Linux.
include(GNUInstallDirs)
set(tools vblank-probe)
if(TARGET vblank-summary)
  list(APPEND tools vblank-summary)
endif()
set(documents README.md LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.md)

if(WIN32)
  install(TARGETS ${tools} RUNTIME DESTINATION .)
  install(FILES ${documents} DESTINATION .)
else()
  install(TARGETS ${tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian looks for a package's licence here.
  install(FILES packaging/debian-copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()

set(CPACK_PACKAGE_NAME vblank-probe)
set(CPACK_PACKAGE_VENDOR "the vblank-probe authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vblank-probe-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the vblank-probe authors")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${PROJECT_DESCRIPTION}"
    "vblank-probe prints, pass by pass, when the compositor ran and how far apart its vertical"
    "blanks were (Wayland presentation-time, X11 Present, or a simulated display);"
    "vblank-summary turns those lines into statistics, pacing events, CSV and SVG.")
  # The libraries the executables link, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
