# The Windows program's resources and their tests: a version resource (what
# the file's Properties sheet shows) and the application manifest beside this
# file, compiled by the cross toolchain's windres into an object linked into
# the program. windres runs as a custom command, since the directory-wide
# compile options (cmake/BrenquilReproducible.cmake) are C++ options it does
# not take; it writes no time and no path of the build machine into the object.
#
# The manifest runs the program as invoked (asInvoker: the self-update writes
# beside the executable, in a folder its user can write), declares Windows 10
# and 11 (one supportedOS identifier) and makes it longPathAware, since the
# program uses the wide-character APIs throughout (paths longer than 260
# characters work where LongPathsEnabled allows). It sets nothing of the
# console: the code page and the output stay as the program sets them.
#
# Included from the program's CMakeLists.txt once its targets exist; in script
# mode (cmake -P) only the two functions below are defined.

# brenquil_windows_version_numbers(<version> <out-var>)
# The four numbers of a VERSIONINFO's FILEVERSION and PRODUCTVERSION for a
# version text such as "1.2.3", "v1.2" or "1.2.3-rc1": the leading
# '.'-separated numbers, at most four, leading 'v's dropped, 0 for each one
# missing ("1.2.3-rc1" gives 1,2,3,0; "rc1" gives 0,0,0,0). Sets <out-var> to
# "A,B,C,D". A number above 65535 does not fit the resource's 16-bit fields:
# that is a configuration error naming the version.
function(brenquil_windows_version_numbers version out_var)
  # Each number only after a '.' that follows the one before and that a digit follows.
  string(REGEX MATCH "^[vV]*([0-9]+)(\\.([0-9]+)(\\.([0-9]+)(\\.([0-9]+))?)?)?" _ "${version}")
  set(_found "${CMAKE_MATCH_1}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_5}" "${CMAKE_MATCH_7}")
  set(_numbers)
  foreach(_number IN LISTS _found)
    string(REGEX REPLACE "^0+([0-9])" "\\1" _digits "${_number}")
    string(LENGTH "${_digits}" _length)
    if(_length EQUAL 0)
      set(_digits 0)
    elseif(_length GREATER 5 OR _digits GREATER 65535)
      message(FATAL_ERROR "Version ${version}: ${_number} does not fit the Windows version "
                          "resource, whose numbers are 0 to 65535")
    endif()
    list(APPEND _numbers "${_digits}")
  endforeach()
  list(JOIN _numbers "," _joined)
  set(${out_var} "${_joined}" PARENT_SCOPE)
endfunction()

# brenquil_rc_string(<text> <out-var>)
# <text> as the body of a resource script string: backslashes doubled,
# quotes written twice. The script is read as UTF-8, and its narrow strings
# become UTF-16 in the resource (windres does not read UTF-8 into L"" strings).
function(brenquil_rc_string text out_var)
  if(text MATCHES "[\r\n]")
    message(FATAL_ERROR "A Windows resource string holds a line break: ${text}")
  endif()
  string(REPLACE "\\" "\\\\" _text "${text}")
  string(REPLACE "\"" "\"\"" _text "${_text}")
  set(${out_var} "${_text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# The FILEVERSION numbers of version texts, on every platform (script mode).
if(BRENQUIL_BUILD_TESTS)
  add_test(NAME windows_version_numbers
           COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/tools/tests/windows_version_numbers_test.cmake)
  set_tests_properties(windows_version_numbers PROPERTIES LABELS app)
endif()

if(NOT WIN32)
  return()
elseif(NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "No resource compiler for the Windows resources: "
                      "CMAKE_RC_COMPILER (the toolchain file's windres) is not set")
endif()

set(BRENQUIL_COMPANY_NAME "Not set by the maintainers (BRENQUIL_COMPANY_NAME)" CACHE STRING
    "Windows version resource: CompanyName, the publisher the file's Properties sheet shows")
set(BRENQUIL_LEGAL_COPYRIGHT "Not set by the maintainers (BRENQUIL_LEGAL_COPYRIGHT)" CACHE STRING
    "Windows version resource: LegalCopyright, the copyright notice the Properties sheet shows")
set(_brenquil_manifest ${CMAKE_CURRENT_LIST_DIR}/brenquil-pipeline.manifest)

# What the scripts below are filled in with. The FileDescription is the
# program's title, the first line of its help (command_table.hpp), which
# windows_resources checks it against.
brenquil_windows_version_numbers("${BRENQUIL_VERSION}" BRENQUIL_RC_VERSION_NUMBERS)
brenquil_rc_string("${BRENQUIL_VERSION}" BRENQUIL_RC_VERSION)
brenquil_rc_string("${BRENQUIL_COMPANY_NAME}" BRENQUIL_RC_COMPANY_NAME)
brenquil_rc_string("${BRENQUIL_LEGAL_COPYRIGHT}" BRENQUIL_RC_LEGAL_COPYRIGHT)
brenquil_rc_string("Brenquil ETL & CDC Pipeline Orchestrator - Micro-Airflow, Postgres/MySQL CDC & Storage Bill Shrinker"
                   BRENQUIL_RC_FILE_DESCRIPTION)
brenquil_rc_string("${_brenquil_manifest}" BRENQUIL_RC_MANIFEST)

# The version resource of brenquil-pipeline.exe; tools/check-windows-resources.sh
# checks every field of the built program. Numbers instead of <winver.h>
# names, so that the script includes nothing:
#   FILEOS 0x40004 VOS_NT_WINDOWS32, FILETYPE 1 VFT_APP,
#   FILEFLAGSMASK 0x3F VS_FFI_FILEFLAGSMASK, FILEFLAGS 0 (a release build).
# U.S. English, strings in UTF-16. They are written as narrow strings:
# windres converts those from the script's UTF-8, but not wide ones.
set(_brenquil_version_resource [=[
LANGUAGE 0x09, 0x01
1 VERSIONINFO
FILEVERSION @BRENQUIL_RC_VERSION_NUMBERS@
PRODUCTVERSION @BRENQUIL_RC_VERSION_NUMBERS@
FILEFLAGSMASK 0x3F
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "@BRENQUIL_RC_COMPANY_NAME@"
      VALUE "FileDescription", "@BRENQUIL_RC_FILE_DESCRIPTION@"
      VALUE "FileVersion", "@BRENQUIL_RC_VERSION@"
      VALUE "InternalName", "brenquil-pipeline.exe"
      VALUE "LegalCopyright", "@BRENQUIL_RC_LEGAL_COPYRIGHT@"
      VALUE "OriginalFilename", "brenquil-pipeline.exe"
      VALUE "ProductName", "brenquil-pipeline"
      VALUE "ProductVersion", "@BRENQUIL_RC_VERSION@"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
]=])
# The application manifest: CREATEPROCESS_MANIFEST_RESOURCE_ID of
# RT_MANIFEST, language neutral.
set(_brenquil_manifest_resource [=[
LANGUAGE 0, 0
1 24 "@BRENQUIL_RC_MANIFEST@"
]=])

# _brenquil_link_windows_resources(<target> <script variable>...)
# Links into <target> the resource script made of the named variables' texts,
# configured in one pass (@ONLY), so that an '@' in a filled-in value stays
# as it is.
function(_brenquil_link_windows_resources target)
  set(_script "")
  foreach(_part IN LISTS ARGN)
    string(APPEND _script "${${_part}}")
  endforeach()
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/windows_resources/${target}.rc)
  # Written only when it changes, so that a new configure run compiles nothing.
  file(CONFIGURE OUTPUT ${_rc} CONTENT "${_script}" @ONLY)
  # UTF-8 input; the C++ compiler as the preprocessor, reading the script as C.
  add_custom_command(
    OUTPUT ${_rc}.obj
    COMMAND ${CMAKE_RC_COMPILER} --codepage=65001 --input-format=rc --output-format=coff
            --preprocessor=${CMAKE_CXX_COMPILER} --preprocessor-arg=-E
            --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
            -i ${_rc} -o ${_rc}.obj
    DEPENDS ${_rc} ${_brenquil_manifest}
    COMMENT "Compiling the Windows resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_rc}.obj)
endfunction()

foreach(_program IN ITEMS brenquil-pipeline brenquil-pipeline-with-self-update)
  if(TARGET ${_program})
    _brenquil_link_windows_resources(${_program}
      _brenquil_version_resource _brenquil_manifest_resource)
  endif()
endforeach()

if(NOT BRENQUIL_BUILD_TESTS)
  return()
endif()
# The app tests run the update's swap themselves, in a folder whose path is
# longer than 260 characters: they take the program's manifest.
_brenquil_link_windows_resources(brenquil_app_tests _brenquil_manifest_resource)
add_test(NAME windows_resources
         COMMAND ${PROJECT_SOURCE_DIR}/tools/check-windows-resources.sh
                 $<TARGET_FILE:brenquil-pipeline> ${_brenquil_manifest}
                 ${BRENQUIL_VERSION} ${BRENQUIL_RC_VERSION_NUMBERS}
                 "${BRENQUIL_COMPANY_NAME}" "${BRENQUIL_LEGAL_COPYRIGHT}")
set_tests_properties(windows_resources PROPERTIES
  LABELS app
  ENVIRONMENT "BRENQUIL_WINE=${CMAKE_CROSSCOMPILING_EMULATOR};WINEDEBUG=-all")
# The executable imports system DLLs only.
add_test(NAME windows_imports_are_system_dlls
         COMMAND ${PROJECT_SOURCE_DIR}/tools/check-windows-imports.sh
                 $<TARGET_FILE:brenquil-pipeline>)
set_tests_properties(windows_imports_are_system_dlls PROPERTIES LABELS app)
if(NOT BRENQUIL_NATIVE_TEST_TOOLS_DIR)
  return()
endif()
# With the Linux build (BRENQUIL_NATIVE_TEST_TOOLS_DIR): the whole update
# reaches the self-update's route server, the program prints what the Linux
# build prints, and the release tool makes its Windows files (Authenticode
# signing with a throwaway certificate, the winget and Scoop manifests, the
# check of a signed release against a rebuilt one).
set_tests_properties(brenquil_app_tests PROPERTIES
  FIXTURES_REQUIRED self_update_route_server
  ENVIRONMENT "BRENQUIL_TEST_ROUTE_SERVER_INFO=${CMAKE_BINARY_DIR}/libs/self_update/route_server/info;WINEDEBUG=-all")
add_test(NAME windows_output_matches_linux
         COMMAND ${PROJECT_SOURCE_DIR}/tools/compare-windows-output.sh
                 ${BRENQUIL_NATIVE_TEST_TOOLS_DIR}/apps/brenquil_pipeline/brenquil-pipeline
                 $<TARGET_FILE:brenquil-pipeline>)
set_tests_properties(windows_output_matches_linux PROPERTIES LABELS app)
if(BRENQUIL_SELF_UPDATE)
  add_test(NAME windows_release_tool
           COMMAND bash ${PROJECT_SOURCE_DIR}/tools/tests/windows_release_test.sh
                   ${BRENQUIL_NATIVE_TEST_TOOLS_DIR} ${CMAKE_BINARY_DIR} ${BRENQUIL_VERSION})
  set_tests_properties(windows_release_tool PROPERTIES LABELS app SKIP_RETURN_CODE 77)
endif()
