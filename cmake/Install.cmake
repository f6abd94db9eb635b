# The engines as an installed library, for other projects to build on:
#
#   find_package(tarvex REQUIRED)                  # tarvex::tarvex
#   pkg-config --cflags --libs tarvex
#
# The library, its headers and these files form the Development component;
# the Debian package carries only the tool (cmake/Packaging.cmake).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Whatever the umask, installed directories are world-readable.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

target_include_directories(tarvex_engines
  PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS tarvex_engines EXPORT tarvexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tarvex
                  ${PROJECT_BINARY_DIR}/include/tarvex
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Development
        FILES_MATCHING PATTERN "*.h")

set(tarvex_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tarvex)
install(EXPORT tarvexTargets NAMESPACE tarvex::
        DESTINATION ${tarvex_cmake_dir} COMPONENT Development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/tarvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarvexConfig.cmake
  INSTALL_DESTINATION ${tarvex_cmake_dir})
# Releases with the same major version keep the interface.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tarvexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarvexConfig.cmake
              ${PROJECT_BINARY_DIR}/tarvexConfigVersion.cmake
        DESTINATION ${tarvex_cmake_dir} COMPONENT Development)

# The pkg-config file finds the prefix from where it lies, so an install
# with `cmake --install --prefix` elsewhere, or a moved tree, still works.
set(tarvex_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(tarvex_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH tarvex_pc_up /${tarvex_pc_dir} /)
  string(REGEX REPLACE "/$" "" tarvex_pc_up "${tarvex_pc_up}")
  set(tarvex_pc_prefix "\${pcfiledir}/${tarvex_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(tarvex_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(tarvex_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tarvex.pc.in
               ${PROJECT_BINARY_DIR}/tarvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarvex.pc DESTINATION ${tarvex_pc_dir}
        COMPONENT Development)
