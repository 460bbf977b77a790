# The dovra command reads a message from standard input byte for byte: an
# unencoded part holding CR LF, ^Z, NUL and 0xFF comes out unchanged (a
# text-mode stdin would drop the CR and stop at ^Z).
#
#   cmake -DTOOL=... -DMESSAGE=... -DWORKDIR=... [-DEMULATOR=wine] -P stdin_smoke.cmake

cmake_minimum_required(VERSION 3.20)

foreach(var TOOL MESSAGE WORKDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stdin smoke: ${var} is not set")
  endif()
endforeach()

set(expected_hex "6f6e650d0a74776f1a00ff656e64")
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")

execute_process(COMMAND ${EMULATOR} "${TOOL}" extract -o out -
                WORKING_DIRECTORY "${WORKDIR}" INPUT_FILE "${MESSAGE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "stdin smoke: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out MATCHES "^out[/\\\\]raw\\.bin\n$")
  message(FATAL_ERROR "stdin smoke: expected the line out/raw.bin, got:\n${out}")
endif()
file(READ "${WORKDIR}/out/raw.bin" content HEX)
if(NOT content STREQUAL expected_hex)
  message(FATAL_ERROR "stdin smoke: raw.bin holds ${content}, expected ${expected_hex}")
endif()
