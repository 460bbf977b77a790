# Checks what a built binary shows the dynamic loader.
#
#   cmake -DFORMAT=elf -DTOOL=nm -DBINARY=libdovra.so -DEXPORTS=dovramain -P check_binary.cmake
#   cmake -DFORMAT=pe -DTOOL=x86_64-w64-mingw32-objdump -DBINARY=dovra.dll
#         [-DEXPORTS=dovramain] [-DALLOWED_IMPORTS=KERNEL32.dll,msvcrt.dll] -P check_binary.cmake
#
# EXPORTS (when given, a comma list) must be exactly the set of exported names.
# FORBIDDEN (when given, a regular expression) must match no symbol of the
# binary's own symbol table: code that is not to be linked into it.
# For PE files, every imported DLL must be one of ALLOWED_IMPORTS (compared
# case-insensitively): a GCC runtime DLL there would make the binary unusable
# on a machine without MinGW.

cmake_minimum_required(VERSION 3.20)

foreach(var FORMAT TOOL BINARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_binary: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "check_binary: ${BINARY} does not exist")
endif()

function(run_tool out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "check_binary: `${cmd}` failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(exported "")
set(imported "")

if(DEFINED FORBIDDEN)
  if(FORMAT STREQUAL "elf")
    run_tool(symbols "${TOOL}" -C "${BINARY}")
  else()
    run_tool(symbols "${TOOL}" -t "${BINARY}")
  endif()
  string(REGEX MATCHALL "[^\n]*(${FORBIDDEN})[^\n]*" found "${symbols}")
  if(found)
    list(GET found 0 first)
    message(FATAL_ERROR "check_binary: ${BINARY} holds code it must not (${FORBIDDEN}): ${first}")
  endif()
endif()

if(FORMAT STREQUAL "elf")
  run_tool(text "${TOOL}" -D --defined-only "${BINARY}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>[@version]"
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ @]+)")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
elseif(FORMAT STREQUAL "pe")
  run_tool(text "${TOOL}" -p "${BINARY}")
  string(REPLACE "\n" ";" lines "${text}")
  set(in_names OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names ON)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(in_names)
      set(in_names OFF)
    endif()
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      list(APPEND imported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT imported)
    message(FATAL_ERROR "check_binary: no import table found in ${BINARY}; objdump output changed?")
  endif()
else()
  message(FATAL_ERROR "check_binary: unknown FORMAT '${FORMAT}'")
endif()

set(failed OFF)
if(DEFINED EXPORTS)
  list(SORT exported)
  list(REMOVE_DUPLICATES exported)
  string(REPLACE "," ";" expected "${EXPORTS}")
  list(SORT expected)
  if(NOT exported STREQUAL expected)
    message(SEND_ERROR "${BINARY} exports [${exported}], expected exactly [${expected}]")
    set(failed ON)
  endif()
endif()

if(FORMAT STREQUAL "pe")
  string(REPLACE "," ";" allowed "${ALLOWED_IMPORTS}")
  string(TOLOWER "${allowed}" allowed)
  foreach(dll IN LISTS imported)
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST allowed)
      message(SEND_ERROR "${BINARY} imports ${dll}, which is not a Windows system DLL")
      set(failed ON)
    endif()
  endforeach()
endif()

if(failed)
  message(FATAL_ERROR "check_binary: ${BINARY} failed")
endif()
message(STATUS "${BINARY}: exports [${exported}] imports [${imported}]")
