# Installation and the Debian package.
#
# cmake --install puts under the prefix: bin/mirudan, the manual page, the
# desktop entry with its launcher and icon, README.md and the recorded
# examples. cpack -G DEB (or the target `package`) makes
# mirudan_VERSION_ARCH.deb from the same rules, installed under /usr.

include(GNUInstallDirs)

set(MIRUDAN_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/mirudan")
set(MIRUDAN_LAUNCHER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/mirudan")

# The manual page is kept as roff in docs/ and installed compressed, as
# Debian's manual pages are.
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/mirudan.1.gz"
  COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/docs/mirudan.1" > "${CMAKE_BINARY_DIR}/packaging/mirudan.1.gz"
  DEPENDS "${CMAKE_SOURCE_DIR}/docs/mirudan.1" VERBATIM)
add_custom_target(mirudan_manual ALL DEPENDS "${CMAKE_BINARY_DIR}/packaging/mirudan.1.gz")
install(FILES "${CMAKE_BINARY_DIR}/packaging/mirudan.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md DESTINATION "${MIRUDAN_DOC_DIR}")
install(DIRECTORY examples/ DESTINATION "${MIRUDAN_DOC_DIR}/examples")
install(FILES packaging/mirudan.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The launcher finds the program from its own place, so an installed tree
# can be moved (the package test runs it unpacked in a temporary folder).
file(RELATIVE_PATH MIRUDAN_LAUNCHER_TO_BIN "/${MIRUDAN_LAUNCHER_DIR}" "/${CMAKE_INSTALL_BINDIR}")
configure_file(packaging/mirudan-desktop.in "${CMAKE_BINARY_DIR}/packaging/mirudan-desktop" @ONLY)
install(PROGRAMS "${CMAKE_BINARY_DIR}/packaging/mirudan-desktop" DESTINATION "${MIRUDAN_LAUNCHER_DIR}")

# The desktop entry names the launcher by its absolute path, which depends on
# the prefix of the install being made (cpack installs under /usr whatever the
# build's prefix), so it is written at install time.
set(MIRUDAN_DESKTOP_FILE "${CMAKE_BINARY_DIR}/packaging/install/mirudan.desktop")
install(CODE "
  set(MIRUDAN_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${MIRUDAN_LAUNCHER_DIR}/mirudan-desktop\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/mirudan.desktop.in\" \"${MIRUDAN_DESKTOP_FILE}\" @ONLY)
")
install(FILES "${MIRUDAN_DESKTOP_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirudan)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "digitizing station: a drawing traced on a tablet becomes a DXF file")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(MIRUDAN_PACKAGE_MAINTAINER "mirudan developers <mirudan@invalid>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIRUDAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION "Lay a paper drawing on a digitizer tablet on a serial port and trace it with
the tablet's four-button cursor: polylines point by point, single points, or
freehand curves. The traced lines appear on a 640 x 400 screen with a
Japanese text strip, in a window or in a terminal, and every finished element
goes at once into a DXF drawing and, on request, a coordinate text file.
Without a tablet, the mouse over the window is the cursor, and recorded
tablet streams can be replayed.")
# The libraries the program links (SDL2, libpng, ...) are found by
# dpkg-shlibdeps; the window's glyphs are read at run time from the Shinonome
# bitmap fonts and unifont.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xfonts-shinonome, unifont")
include(CPack)

# The package built, unpacked and tried: file list, the installed program,
# an installed example replayed, the manual page and the desktop entry linted.
if(BUILD_TESTING)
  add_test(NAME Package.Deb
    COMMAND "${CMAKE_SOURCE_DIR}/tests/package/check.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
  set_tests_properties(Package.Deb PROPERTIES LABELS package TIMEOUT 300)
endif()
