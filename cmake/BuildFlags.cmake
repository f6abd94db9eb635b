# The compiler and linker flags Debian builds its packages with: fortified
# libc calls, stack protector, read-only relocations and immediate binding
# (hardening=+all unless DEB_BUILD_MAINT_OPTIONS asks for something else).
# The package preset turns this on; it needs dpkg-dev.
option(TARVEX_DPKG_BUILDFLAGS
       "Compile and link with the flags dpkg-buildflags gives" OFF)
if(NOT TARVEX_DPKG_BUILDFLAGS)
  return()
endif()

find_program(TARVEX_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
mark_as_advanced(TARVEX_DPKG_BUILDFLAGS_PROGRAM)
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(tarvex_maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(tarvex_maint_options "hardening=+all")
endif()

# dpkg-buildflags maps the directory it runs in to "." in debug paths.
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=${tarvex_maint_options}"
            ${TARVEX_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE tarvex_dpkg_${kind}
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
message(STATUS "dpkg-buildflags (${tarvex_maint_options}): "
               "${tarvex_dpkg_CPPFLAGS} ${tarvex_dpkg_CXXFLAGS}; "
               "${tarvex_dpkg_LDFLAGS}")

# Ahead of the build type's flags, so a Release build keeps its -O3.
# CMake has no CPPFLAGS of its own: they go with the compiler flags.
string(PREPEND CMAKE_CXX_FLAGS
       "${tarvex_dpkg_CPPFLAGS} ${tarvex_dpkg_CXXFLAGS} ")
foreach(kind EXE SHARED MODULE)
  string(PREPEND CMAKE_${kind}_LINKER_FLAGS "${tarvex_dpkg_LDFLAGS} ")
endforeach()
