# Installation extras and packaging: the manual page, the format document,
# the bash completion, and a Debian package built with CPack.
#
#   cmake --install <build> --prefix <dir>
#   (cd <build> && cpack -G DEB)      # writes tarvex_<version>_<arch>.deb
#
# Nothing here needs a packaging tool at configure time: dpkg-shlibdeps is
# only looked for, and without it the package gets fixed dependencies.

include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/docs/tarvex.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/completions/tarvex.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME tarvex)

# Only when tarvex is the project being built, not when it is pulled into
# another one, and only once.
option(TARVEX_PACKAGING "Set up CPack for the Debian package" ON)
if(NOT TARVEX_PACKAGING OR NOT PROJECT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tarvex developers")
set(CPACK_PACKAGE_CONTACT "tarvex developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "byte-level diff, patch and merge of files")
# Debian wants the long description in short lines; CPack indents them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tarvex compares two files byte by byte and writes the exact shortest\n"
  "edit script between them in its own compact diff text, applies such a\n"
  "diff to a file, and merges two diffs made against the same base.\n"
  "Files are treated as opaque bytes: no line splitting and no character\n"
  "decoding.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME tarvex)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tarvex developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

find_program(TARVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TARVEX_DPKG_SHLIBDEPS)
if(TARVEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# A source package should hold the sources, not build trees or git data.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")

include(CPack)
