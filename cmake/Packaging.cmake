# What `cmake --install` puts where, and the packages `cpack` makes of it: a zip for Windows,
# a flat folder as Windows users expect; a .tar.gz and a .deb for Linux.
include(GNUInstallDirs)
set(tools vblank-probe)
if(TARGET vblank-summary)
  list(APPEND tools vblank-summary)
endif()
set(documents README.md LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.md)
# The manuals the README links to, in their folder beside it, so that its links hold.
set(manuals docs)

if(WIN32)
  install(TARGETS ${tools} RUNTIME DESTINATION .)
  install(FILES ${documents} DESTINATION .)
  install(DIRECTORY ${manuals} DESTINATION .)
else()
  install(TARGETS ${tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${manuals} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian looks for a package's licence here.
  install(FILES packaging/debian-copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  # The probe's manual is written by hand, as it takes no options; the summary's is made from its
  # --help, with the sections that help leaves out.
  install(FILES packaging/vblank-probe.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(TARGET vblank-summary)
    find_program(HELP2MAN help2man)
    if(HELP2MAN)
      set(summary_manual ${PROJECT_BINARY_DIR}/vblank-summary.1)
      add_custom_command(OUTPUT ${summary_manual}
        COMMAND ${HELP2MAN} --no-info --include=${PROJECT_SOURCE_DIR}/packaging/vblank-summary.h2m
          --output=${summary_manual} $<TARGET_FILE:vblank-summary>
        DEPENDS vblank-summary packaging/vblank-summary.h2m
        COMMENT "Making vblank-summary's manual from its --help")
      add_custom_target(summary_manual ALL DEPENDS ${summary_manual})
      install(FILES ${summary_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      message(STATUS "vblank-summary's manual is left out: help2man was not found")
    endif()
    install(FILES packaging/vblank-summary.bash-completion
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vblank-summary)
  endif()
endif()

set(CPACK_PACKAGE_NAME vblank-probe)
set(CPACK_PACKAGE_VENDOR "the vblank-probe authors")
# A package's synopsis: under 80 columns, and not repeated in the description below it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "measures the compositor's pacing against the vertical blank, pass by pass")
# What users download has no debug information.
set(CPACK_STRIP_FILES ON)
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
    "vblank-probe prints a line for each composition pass: how far into the frame"
    "the compositor ran and how far apart its passes and vertical blanks were,"
    "measured through Wayland presentation-time or X11 Present, or on a simulated"
    "display where there is no desktop. vblank-summary turns those lines into exact"
    "statistics, the refresh rate and pacing events, with limits for a CI gate, CSV,"
    "JSON, an SVG picture and an HTML page.")
  # The libraries the executables link, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
