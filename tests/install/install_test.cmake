# Installs the build into a scratch prefix, then builds the sample host
# twice against it, through pkg-config and through find_package(dovra), and
# runs each on the sample message.
#   -DBUILD_DIR= -DSOURCE_DIR= -DWORKDIR= -DCC= -DGENERATOR=
file(REMOVE_RECURSE ${WORKDIR})
set(prefix ${WORKDIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f include/dovra/dovra.h bin/dovra lib/libdovra.so.0 lib/pkgconfig/dovra.pc
        lib/cmake/dovra/dovraConfig.cmake share/man/man1/dovra.1 share/man/man3/dovramain.3)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

function(run_host host name)
  file(MAKE_DIRECTORY ${WORKDIR}/out-${name})
  execute_process(COMMAND ${host} ${WORKDIR}/out-${name} ${SOURCE_DIR}/samples/sample.eml
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORKDIR}/out-${name}/chart.png OR NOT out MATCHES "last file: .*notes.txt")
    message(FATAL_ERROR "${name} host: ${rc} ${out}")
  endif()
endfunction()

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs dovra OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config knows no dovra")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CC} ${SOURCE_DIR}/samples/host.c ${flags} -Wl,-rpath,${prefix}/lib
                -o ${WORKDIR}/host-pc RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot build through pkg-config")
endif()
run_host(${WORKDIR}/host-pc pkg-config)

# find_package
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORKDIR}/consumer
                -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC} -DCMAKE_PREFIX_PATH=${prefix}
                -DHOST_SOURCE=${SOURCE_DIR}/samples/host.c RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "find_package(dovra) failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORKDIR}/consumer RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot build through find_package")
endif()
run_host(${WORKDIR}/consumer/host find_package)
