# Windows resources of an executable: a version resource (what the file's
# Properties sheet shows) and an application manifest, compiled with the
# cross toolchain's windres into an object that is linked into the target.
#
# windres is run by a custom command rather than through CMake's RC language:
# the directory-wide compile options (cmake/BrenquilReproducible.cmake) are
# C++ compiler options that windres does not take. Its output depends only on
# the resource script and the files it names: windres writes no time, and no
# path of the build machine, into the object.
#
# This file also works in script mode (cmake -P), where only the functions
# that need no project are used (tools/tests/windows_version_numbers_test.cmake).

# brenquil_windows_version_numbers(<version> <out-var>)
# The four numbers of a VERSIONINFO's FILEVERSION and PRODUCTVERSION for a
# version text such as "1.2.3", "v1.2" or "1.2.3-rc1": the leading
# '.'-separated numbers, at most four, leading 'v's dropped, 0 for each one
# missing ("1.2.3-rc1" gives 1,2,3,0; "rc1" gives 0,0,0,0). Sets <out-var> to
# "A,B,C,D". A number above 65535 does not fit the resource's 16-bit fields:
# that is a configuration error naming the version.
function(brenquil_windows_version_numbers version out_var)
  string(REGEX REPLACE "^[vV]+" "" _rest "${version}")
  set(_numbers)
  foreach(_i RANGE 1 4)
    if(NOT _rest MATCHES "^([0-9]+)(.*)$")
      break()
    endif()
    set(_number "${CMAKE_MATCH_1}")
    set(_after "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "^0+([0-9])" "\\1" _digits "${_number}")
    string(LENGTH "${_digits}" _length)
    if(_length GREATER 5 OR _digits GREATER 65535)
      message(FATAL_ERROR "Version ${version}: ${_number} does not fit the Windows version "
                          "resource, whose numbers are 0 to 65535")
    endif()
    list(APPEND _numbers "${_digits}")
    # The next number only after a '.' that a digit follows.
    if(NOT _after MATCHES "^\\.([0-9].*)$")
      break()
    endif()
    set(_rest "${CMAKE_MATCH_1}")
  endforeach()
  list(LENGTH _numbers _count)
  while(_count LESS 4)
    list(APPEND _numbers 0)
    math(EXPR _count "${_count} + 1")
  endwhile()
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

if(WIN32)
  set(BRENQUIL_COMPANY_NAME "Not set by the maintainers (BRENQUIL_COMPANY_NAME)" CACHE STRING
      "Windows version resource: CompanyName, the publisher the file's Properties sheet shows")
  set(BRENQUIL_LEGAL_COPYRIGHT "Not set by the maintainers (BRENQUIL_LEGAL_COPYRIGHT)" CACHE STRING
      "Windows version resource: LegalCopyright, the copyright notice the Properties sheet shows")
endif()

# brenquil_windows_resources(<target> [TEMPLATE <file.rc.in> [FILE_DESCRIPTION <text>]]
#                            MANIFEST <file>)
# Links into <target> the resource script TEMPLATE, configured with @ONLY
# (paths relative to the calling directory), followed by the application manifest
# MANIFEST as the process's manifest (resource type 24, id 1, language
# neutral). Without TEMPLATE only the manifest is linked in. Does nothing
# when the build is not for Windows.
#
# The template sees, besides every variable of the caller:
#   BRENQUIL_RC_VERSION_NUMBERS   brenquil_windows_version_numbers of BRENQUIL_VERSION
#   BRENQUIL_RC_VERSION           BRENQUIL_VERSION as a resource script string body
#   BRENQUIL_RC_COMPANY_NAME      BRENQUIL_COMPANY_NAME, likewise
#   BRENQUIL_RC_LEGAL_COPYRIGHT   BRENQUIL_LEGAL_COPYRIGHT, likewise
#   BRENQUIL_RC_FILE_DESCRIPTION  the FILE_DESCRIPTION argument, likewise
function(brenquil_windows_resources target)
  cmake_parse_arguments(ARG "" "TEMPLATE;MANIFEST;FILE_DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  elseif(NOT ARG_MANIFEST)
    message(FATAL_ERROR "brenquil_windows_resources(${target}): MANIFEST is needed")
  endif()
  if(NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "brenquil_windows_resources(${target}): no resource compiler: "
                        "CMAKE_RC_COMPILER (the toolchain file's windres) is not set")
  endif()
  get_filename_component(_manifest "${ARG_MANIFEST}" ABSOLUTE)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/windows_resources)
  set(_rc ${_dir}/${target}.rc)
  set(_object ${_dir}/${target}.rc.obj)

  # One configuration pass over the template and the manifest statement, so
  # that an '@' in a configured value stays as it is.
  set(_script "")
  if(ARG_TEMPLATE)
    get_filename_component(_template "${ARG_TEMPLATE}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_template})
    file(READ ${_template} _script)
    brenquil_windows_version_numbers("${BRENQUIL_VERSION}" BRENQUIL_RC_VERSION_NUMBERS)
    brenquil_rc_string("${BRENQUIL_VERSION}" BRENQUIL_RC_VERSION)
    brenquil_rc_string("${BRENQUIL_COMPANY_NAME}" BRENQUIL_RC_COMPANY_NAME)
    brenquil_rc_string("${BRENQUIL_LEGAL_COPYRIGHT}" BRENQUIL_RC_LEGAL_COPYRIGHT)
    brenquil_rc_string("${ARG_FILE_DESCRIPTION}" BRENQUIL_RC_FILE_DESCRIPTION)
  endif()
  brenquil_rc_string("${_manifest}" BRENQUIL_RC_MANIFEST)
  string(APPEND _script "
// The application manifest: CREATEPROCESS_MANIFEST_RESOURCE_ID of RT_MANIFEST.
LANGUAGE 0, 0
1 24 \"@BRENQUIL_RC_MANIFEST@\"
")
  # Written only when it changes, so that a new configure run compiles nothing.
  file(CONFIGURE OUTPUT ${_rc} CONTENT "${_script}" @ONLY)

  # UTF-8 input; the C++ compiler as the preprocessor, reading the script as C.
  add_custom_command(
    OUTPUT ${_object}
    COMMAND ${CMAKE_RC_COMPILER} --codepage=65001 --input-format=rc --output-format=coff
            --preprocessor=${CMAKE_CXX_COMPILER} --preprocessor-arg=-E
            --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
            -i ${_rc} -o ${_object}
    DEPENDS ${_rc} ${_manifest}
    COMMENT "Compiling the Windows resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_object})
endfunction()
