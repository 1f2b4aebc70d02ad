# brenquil_windows_version_numbers: the FILEVERSION numbers of the Windows
# version resource for version texts, and the refusal of a number that does
# not fit. Run as: cmake -P tools/tests/windows_version_numbers_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../apps/brenquil_pipeline/windows/windows.cmake)

# Run again by itself with REFUSED_VERSION: the numbers of that version only.
if(DEFINED REFUSED_VERSION)
  brenquil_windows_version_numbers("${REFUSED_VERSION}" _numbers)
  message(STATUS "${REFUSED_VERSION} gave ${_numbers}")
  return()
endif()

set(_failures 0)
# version text | numbers
foreach(_case IN ITEMS
    "0.1.0|0,1,0,0"
    "1.2.3|1,2,3,0"
    "1.2.3.4|1,2,3,4"
    "1.2.3.4.5|1,2,3,4"
    "1.2.3-rc1|1,2,3,0"
    "1.2.3+build.7|1,2,3,0"
    "1.2-beta.3|1,2,0,0"
    "1.2.x.4|1,2,0,0"
    "1.|1,0,0,0"
    "2|2,0,0,0"
    "v1.2|1,2,0,0"
    "vv3.1|3,1,0,0"
    "rc1|0,0,0,0"
    "007.010.0|7,10,0,0"
    "0000000000001.2|1,2,0,0"
    "65535.65535.65535.65535|65535,65535,65535,65535")
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _version)
  list(GET _fields 1 _expected)
  brenquil_windows_version_numbers("${_version}" _numbers)
  if(NOT _numbers STREQUAL _expected)
    message(SEND_ERROR "version ${_version}: got ${_numbers}, expected ${_expected}")
    math(EXPR _failures "${_failures} + 1")
  endif()
endforeach()

# A number above 65535 ends the configuration with a message naming it; each
# case runs in a cmake of its own, since the error ends the script.
# version text | the number named
foreach(_case IN ITEMS "65536.0|65536" "1.2.100000|100000" "1.99999999999999999999|99999999999999999999"
                       "0.000065536|000065536")
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _version)
  list(GET _fields 1 _number)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DREFUSED_VERSION=${_version} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE _result ERROR_VARIABLE _error OUTPUT_QUIET)
  # CMake wraps the message's lines.
  string(REGEX REPLACE "[ \n]+" " " _error "${_error}")
  string(FIND "${_error}"
         "Version ${_version}: ${_number} does not fit the Windows version resource, whose numbers are 0 to 65535"
         _said)
  if(_result EQUAL 0 OR _said EQUAL -1)
    message(SEND_ERROR "version ${_version} was not refused as expected: ${_error}")
    math(EXPR _failures "${_failures} + 1")
  endif()
endforeach()

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} case(s) failed")
endif()
