# One message through the test host and the built library, twice in one
# process: both calls must create a file in OUTDIR holding the attachment's
# exact bytes (binary mode: LF, CR LF, ^Z, NUL and 0xFF survive), under two
# different names, and name it in the path buffer.
#
#   cmake -DHOST=... -DLIBRARY=... -DMESSAGE=... -DWORKDIR=...
#         [-DEMULATOR=wine -DWINEPATH=winepath] -P smoke.cmake
#
# With EMULATOR set, the host runs under it and every path it is given is a
# Windows path (winepath -w), as a Windows host would pass.

cmake_minimum_required(VERSION 3.20)

foreach(var HOST LIBRARY MESSAGE WORKDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "smoke: ${var} is not set")
  endif()
endforeach()

set(expected_hex "6f6e650a74776f0d0a1a00ff656e640a")

file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}/out")

set(sep "/")
set(args "${LIBRARY}" "${WORKDIR}/out" "${MESSAGE}")
if(EMULATOR)
  set(sep "\\")
  execute_process(COMMAND "${WINEPATH}" -w ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE converted ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "smoke: winepath failed (${rc}): ${err}")
  endif()
  string(STRIP "${converted}" converted)
  string(REPLACE "\n" ";" args "${converted}")
endif()
list(GET args 0 library)
list(GET args 1 outdir)
list(GET args 2 msg)

execute_process(COMMAND ${EMULATOR} "${HOST}" "${library}" "${outdir}" "${msg}" "${msg}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# A Windows host writes its lines in text mode.
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "smoke: host exited with ${rc}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "smoke: unexpected standard error:\n${err}")
endif()

string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "smoke: expected one path line per message, got:\n${out}")
endif()

set(seen "")
foreach(line IN LISTS lines)
  string(LENGTH "${outdir}${sep}" prefix_len)
  string(SUBSTRING "${line}" 0 ${prefix_len} prefix)
  if(NOT prefix STREQUAL "${outdir}${sep}")
    message(FATAL_ERROR "smoke: path buffer '${line}' is not in '${outdir}${sep}'")
  endif()
  string(SUBSTRING "${line}" ${prefix_len} -1 name)
  if(name STREQUAL "" OR name MATCHES "[/\\\\]")
    message(FATAL_ERROR "smoke: path buffer '${line}' does not name a file directly in OUTDIR")
  endif()
  if(name IN_LIST seen)
    message(FATAL_ERROR "smoke: both calls reported the same file '${line}'")
  endif()
  list(APPEND seen "${name}")
  set(file "${WORKDIR}/out/${name}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "smoke: '${line}' was reported but ${file} does not exist")
  endif()
  file(READ "${file}" content HEX)
  if(NOT content STREQUAL expected_hex)
    message(FATAL_ERROR "smoke: ${file} holds ${content}, expected ${expected_hex}")
  endif()
endforeach()
message(STATUS "smoke: created ${seen}")
