# cmake --install: the header, the shared library (with its SONAME), the
# command, a pkg-config file, a CMake package (find_package(dovra) gives
# dovra::dovra) and the man pages. cpack -G DEB makes a Debian package.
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

set(CPACK_PACKAGE_NAME dovra)
set(CPACK_PACKAGE_VENDOR "dovra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract every file carried in an Internet message")
set(CPACK_PACKAGE_CONTACT "dovra maintainers <maintainers@users.noreply.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
