# The Debian packages, cpack -G DEB from a build directory:
#
#   libdovra0     the shared library in /usr/lib/TRIPLET (multiarch), with its
#                 SONAME link libdovra.so.0
#   libdovra-dev  the header, the link libdovra.so, dovra.pc and the CMake
#                 package; Depends: libdovra0 (= VERSION)
#   dovra         the command (it links the library's code statically, so it
#                 needs only what dpkg-shlibdeps finds), its man pages
#                 (gzip -9n) and its bash and zsh completions
#
# Each carries /usr/share/doc/PACKAGE/copyright and changelog.Debian.gz
# (packaging/). The packages' files are installed by rules of their own, in
# components left out of a plain cmake --install (EXCLUDE_FROM_ALL), because
# their layout is Debian's whatever CMAKE_INSTALL_PREFIX the build has: the
# library in lib/TRIPLET under /usr.
set(DOVRA_DEB_RELEASE 1)
set(DOVRA_DEB_VERSION ${PROJECT_VERSION}-${DOVRA_DEB_RELEASE})
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(deb_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(deb_libdir lib)
endif()
set(deb_doc share/doc)
set(deb_gen ${PROJECT_BINARY_DIR}/debian)

# What is compressed is made at build time, with gzip -9n (no name, no time
# stamp), so that the packages do not change with the time of the build.
find_program(DOVRA_GZIP gzip)
set(deb_compressed)
function(dovra_deb_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${DOVRA_GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  set(deb_compressed ${deb_compressed} ${output} PARENT_SCOPE)
endfunction()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${deb_gen}/changelog.Debian @ONLY)
dovra_deb_gzip(${deb_gen}/changelog.Debian ${deb_gen}/changelog.Debian.gz)
dovra_deb_gzip(${PROJECT_SOURCE_DIR}/man/dovra.1 ${deb_gen}/dovra.1.gz)
dovra_deb_gzip(${PROJECT_SOURCE_DIR}/man/dovramain.3 ${deb_gen}/dovramain.3.gz)
add_custom_target(dovra_deb_files ALL DEPENDS ${deb_compressed})

# libdovra0 (component deb_lib) and the link of libdovra-dev (deb_dev).
install(TARGETS dovra EXPORT dovraDebTargets
        LIBRARY DESTINATION ${deb_libdir} COMPONENT deb_lib NAMELINK_COMPONENT deb_dev EXCLUDE_FROM_ALL)

# libdovra-dev
install(FILES ${PROJECT_SOURCE_DIR}/include/dovra/dovra.h DESTINATION include/dovra
        COMPONENT deb_dev EXCLUDE_FROM_ALL)
install(FILES ${deb_gen}/dovramain.3.gz DESTINATION share/man/man3 COMPONENT deb_dev EXCLUDE_FROM_ALL)
set(deb_cmake_dir ${deb_libdir}/cmake/dovra)
install(EXPORT dovraDebTargets FILE dovraTargets.cmake NAMESPACE dovra:: DESTINATION ${deb_cmake_dir}
        COMPONENT deb_dev EXCLUDE_FROM_ALL)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dovraConfig.cmake.in
                              ${deb_gen}/dovraConfig.cmake INSTALL_DESTINATION ${deb_cmake_dir})
install(FILES ${deb_gen}/dovraConfig.cmake ${PROJECT_BINARY_DIR}/dovraConfigVersion.cmake
        DESTINATION ${deb_cmake_dir} COMPONENT deb_dev EXCLUDE_FROM_ALL)
# In /usr the .pc names its directories outright (as Debian's own do).
set(dovra_pc_to_prefix "/usr")
set(dovra_pc_libdir ${CMAKE_INSTALL_LIBDIR})
set(CMAKE_INSTALL_LIBDIR ${deb_libdir})
set(CMAKE_INSTALL_INCLUDEDIR include)
file(READ ${PROJECT_SOURCE_DIR}/cmake/dovra.pc.in dovra_pc_in)
string(REPLACE "\${pcfiledir}/@dovra_pc_to_prefix@" "@dovra_pc_to_prefix@" dovra_pc_in "${dovra_pc_in}")
file(WRITE ${deb_gen}/dovra.pc.in "${dovra_pc_in}")
configure_file(${deb_gen}/dovra.pc.in ${deb_gen}/dovra.pc @ONLY)
set(CMAKE_INSTALL_LIBDIR ${dovra_pc_libdir})
install(FILES ${deb_gen}/dovra.pc DESTINATION ${deb_libdir}/pkgconfig COMPONENT deb_dev EXCLUDE_FROM_ALL)

# dovra
install(TARGETS dovra_cli RUNTIME DESTINATION bin COMPONENT deb_cli EXCLUDE_FROM_ALL)
install(FILES ${deb_gen}/dovra.1.gz DESTINATION share/man/man1 COMPONENT deb_cli EXCLUDE_FROM_ALL)
install(FILES ${dovra_completion_dir}/dovra.bash RENAME dovra DESTINATION share/bash-completion/completions
        COMPONENT deb_cli EXCLUDE_FROM_ALL)
install(FILES ${dovra_completion_dir}/_dovra DESTINATION share/zsh/vendor-completions
        COMPONENT deb_cli EXCLUDE_FROM_ALL)

# Every package: copyright and changelog.Debian.gz.
foreach(pair deb_lib:libdovra0 deb_dev:libdovra-dev deb_cli:dovra)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${deb_gen}/changelog.Debian.gz
          DESTINATION ${deb_doc}/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dovra)
set(CPACK_PACKAGE_VENDOR "dovra")
set(CPACK_PACKAGE_CONTACT "dovra maintainers <maintainers@users.noreply.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL deb_lib deb_dev deb_cli)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DOVRA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DEB_LIB_PACKAGE_NAME libdovra0)
set(CPACK_DEBIAN_DEB_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# ldconfig runs from dpkg's trigger (CPack adds its own ldconfig calls to
# postinst and postrm as well).
set(CPACK_DEBIAN_DEB_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_DEB_LIB_DESCRIPTION
    "extract every file carried in an Internet message (library)
dovra extracts the files carried inside one Internet message: the body
parts of MIME messages at any depth, decoded from base64 or
quoted-printable, and whole messages sent as message/partial pieces.

This package holds the shared library, libdovra.so.0.")

set(CPACK_DEBIAN_DEB_DEV_PACKAGE_NAME libdovra-dev)
set(CPACK_DEBIAN_DEB_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEB_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEB_DEV_PACKAGE_DEPENDS "libdovra0 (= ${DOVRA_DEB_VERSION})")
set(CPACK_DEBIAN_DEB_DEV_DESCRIPTION
    "extract every file carried in an Internet message (development files)
dovra extracts the files carried inside one Internet message: the body
parts of MIME messages at any depth, decoded from base64 or
quoted-printable, and whole messages sent as message/partial pieces.

This package holds the header dovra/dovra.h, the link libdovra.so, the
pkg-config file, the CMake package (find_package(dovra)) and dovramain(3).")

set(CPACK_DEBIAN_DEB_CLI_PACKAGE_NAME dovra)
set(CPACK_DEBIAN_DEB_CLI_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_DEB_CLI_DESCRIPTION
    "extract every file carried in Internet messages
dovra extract writes every file carried in .eml files, mbox files and
maildirs: MIME parts at any depth (base64, quoted-printable), split
message/partial messages, uuencoded, yEnc and BinHex files and TNEF
(winmail.dat) attachments, with decoded file names. dovra list shows
them without writing anything, and dovra pending manages the split
messages still waiting for pieces.")
include(CPack)
