# cmake --install: the header, the shared library (with its SONAME), the
# command, a pkg-config file, a CMake package (find_package(dovra) gives
# dovra::dovra), the man pages and the shell completions of the command.
# cpack -G DEB makes three Debian packages (below): libdovra0, libdovra-dev
# and dovra.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS dovra EXPORT dovraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS dovra_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/dovra/dovra.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dovra)
install(FILES ${PROJECT_SOURCE_DIR}/man/dovra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/dovramain.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

set(dovra_completion_dir ${PROJECT_SOURCE_DIR}/tools/dovra/completion)
if(NOT WIN32)
  # Where bash-completion and zsh look under a prefix (zsh: add
  # PREFIX/share/zsh/site-functions to fpath when the prefix is not /usr).
  install(FILES ${dovra_completion_dir}/dovra.bash RENAME dovra
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${dovra_completion_dir}/_dovra DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

set(dovra_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dovra)
install(EXPORT dovraTargets NAMESPACE dovra:: DESTINATION ${dovra_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dovraConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/dovraConfig.cmake INSTALL_DESTINATION ${dovra_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dovraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dovraConfig.cmake ${PROJECT_BINARY_DIR}/dovraConfigVersion.cmake
        DESTINATION ${dovra_cmake_dir})

# The prefix is found from the file's own place, so --prefix at install time holds.
file(RELATIVE_PATH dovra_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" dovra_pc_to_prefix "${dovra_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/dovra.pc.in ${PROJECT_BINARY_DIR}/dovra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dovra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
endif()
