# The tool's install rules (the Runtime component: the program, its manual
# page, the format document, the bash completion, the copyright file and a
# changelog) and a Debian package of them built with CPack:
#
#   cmake --workflow --preset package   # build/package/tarvex_<version>_<arch>.deb
#
# Nothing here needs a packaging tool at configure time: dpkg-shlibdeps is
# only looked for, and without it the package gets fixed dependencies.

if(NOT TARVEX_BUILD_TOOL)
  return()
endif()

include(GNUInstallDirs)

set(TARVEX_PACKAGE_MAINTAINER "tarvex developers <noreply@tarvex.invalid>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

install(TARGETS tarvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT Runtime)
# A stripped install (the package's) also drops the compilers' .comment
# notes, as Debian strips its programs.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarvex\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/completions/tarvex.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME tarvex COMPONENT Runtime)

# The manual page carries the project's version in its footer.
set(tarvex_man_source ${PROJECT_SOURCE_DIR}/docs/tarvex.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${tarvex_man_source})
file(READ ${tarvex_man_source} tarvex_man)
string(REGEX REPLACE "^(\\.TH [^\n]* )\"tarvex[^\"\n]*\""
       "\\1\"tarvex ${PROJECT_VERSION}\"" tarvex_man_versioned "${tarvex_man}")
if(tarvex_man_versioned STREQUAL tarvex_man)
  message(FATAL_ERROR
          "docs/tarvex.1 must start with .TH ... \"tarvex\" for the version")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/docs/tarvex.1.new "${tarvex_man_versioned}")
configure_file(${PROJECT_BINARY_DIR}/docs/tarvex.1.new
               ${PROJECT_BINARY_DIR}/docs/tarvex.1 COPYONLY)

# The copyright file in Debian's machine-readable format, its licence text
# and copyright line taken from LICENSE.
set(tarvex_license_file ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${tarvex_license_file})
file(READ ${tarvex_license_file} tarvex_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${tarvex_license}")
set(tarvex_copyright "${CMAKE_MATCH_1}")
string(FIND "${tarvex_license}" "Permission is hereby granted" tarvex_at)
if(NOT tarvex_copyright OR tarvex_at EQUAL -1)
  message(FATAL_ERROR "LICENSE: no copyright line or no licence text")
endif()
string(SUBSTRING "${tarvex_license}" ${tarvex_at} -1 tarvex_license)
string(STRIP "${tarvex_license}" tarvex_license)
# Continuation lines start with a space; a blank line is written " .".
string(REPLACE "\n\n" "\n.\n" tarvex_license "${tarvex_license}")
string(REPLACE "\n" "\n " tarvex_license " ${tarvex_license}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in
               ${PROJECT_BINARY_DIR}/docs/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/docs/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)

# The changelog's one entry names this version, dated now (or at
# SOURCE_DATE_EPOCH, for a reproducible package).
string(TIMESTAMP tarvex_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/docs/changelog @ONLY)

# Debian wants both compressed with gzip -9, without a name or a time in
# the header, so the bytes depend on the text alone.
find_program(TARVEX_GZIP gzip REQUIRED)
mark_as_advanced(TARVEX_GZIP)
set(tarvex_gz_dir ${PROJECT_BINARY_DIR}/docs/gz)
set(tarvex_gz_files)
foreach(name tarvex.1 changelog)
  add_custom_command(
    OUTPUT ${tarvex_gz_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/docs/${name}
            ${tarvex_gz_dir}/${name}
    COMMAND ${TARVEX_GZIP} -9nf ${tarvex_gz_dir}/${name}
    DEPENDS ${PROJECT_BINARY_DIR}/docs/${name}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND tarvex_gz_files ${tarvex_gz_dir}/${name}.gz)
endforeach()
add_custom_target(tarvex_docs ALL DEPENDS ${tarvex_gz_files})
install(FILES ${tarvex_gz_dir}/tarvex.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
install(FILES ${tarvex_gz_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)

# The package is made only where tarvex is the project being built.
option(TARVEX_PACKAGING "Set up CPack for the Debian package" ON)
if(NOT TARVEX_PACKAGING OR NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tarvex developers")
set(CPACK_PACKAGE_CONTACT "${TARVEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the long description in short lines; CPack indents them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tarvex compares two files byte by byte and writes the exact shortest\n"
  "edit script between them in its own compact diff text, applies such a\n"
  "diff to a file, and merges two diffs made against the same base.\n"
  "Files are treated as opaque bytes: no line splitting and no character\n"
  "decoding.")
set(CPACK_STRIP_FILES ON)

# The package holds the tool alone; the library and its headers are for
# source installs (cmake --install), where other projects find them.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME tarvex)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVEX_PACKAGE_MAINTAINER}")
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
