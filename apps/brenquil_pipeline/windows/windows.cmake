# The Windows program's version resource and application manifest
# (brenquil-pipeline.rc.in, brenquil-pipeline.manifest), and their tests.
# Included from the program's CMakeLists.txt once its targets exist.
#
# The manifest: the program runs as invoked (asInvoker: the self-update
# writes beside the executable, in a folder its user can write); it declares
# Windows 10 and 11, which share one supportedOS identifier; and it is
# longPathAware, since the program uses the wide-character APIs throughout,
# so that paths longer than 260 characters work where the system allows them
# (LongPathsEnabled). It sets nothing of the console: the code page and the
# output stay as the program sets them itself.

include(BrenquilWindowsResources)

# The program's own title, the first line of its help (command_table.hpp);
# windows_resources checks the built program's against its help.
set(BRENQUIL_PROGRAM_TITLE
    "Brenquil ETL & CDC Pipeline Orchestrator - Micro-Airflow, Postgres/MySQL CDC & Storage Bill Shrinker")
set(_brenquil_manifest ${CMAKE_CURRENT_LIST_DIR}/brenquil-pipeline.manifest)

# The FILEVERSION numbers of version texts, on every platform (script mode).
if(BRENQUIL_BUILD_TESTS)
  add_test(NAME windows_version_numbers
           COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/tools/tests/windows_version_numbers_test.cmake)
  set_tests_properties(windows_version_numbers PROPERTIES LABELS app)
endif()

if(NOT WIN32)
  return()
endif()

foreach(_program IN ITEMS brenquil-pipeline brenquil-pipeline-with-self-update)
  if(TARGET ${_program})
    brenquil_windows_resources(${_program}
      TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/brenquil-pipeline.rc.in
      FILE_DESCRIPTION "${BRENQUIL_PROGRAM_TITLE}"
      MANIFEST ${_brenquil_manifest})
  endif()
endforeach()

if(BRENQUIL_BUILD_TESTS)
  # The app tests run the update's swap themselves, in a folder whose path is
  # longer than 260 characters: they take the program's manifest.
  if(TARGET brenquil_app_tests)
    brenquil_windows_resources(brenquil_app_tests MANIFEST ${_brenquil_manifest})
  endif()
  brenquil_windows_version_numbers("${BRENQUIL_VERSION}" _brenquil_version_numbers)
  add_test(NAME windows_resources
           COMMAND ${PROJECT_SOURCE_DIR}/tools/check-windows-resources.sh
                   $<TARGET_FILE:brenquil-pipeline> ${_brenquil_manifest}
                   ${BRENQUIL_VERSION} ${_brenquil_version_numbers}
                   "${BRENQUIL_COMPANY_NAME}" "${BRENQUIL_LEGAL_COPYRIGHT}")
  set_tests_properties(windows_resources PROPERTIES
    LABELS app
    ENVIRONMENT "BRENQUIL_WINE=${CMAKE_CROSSCOMPILING_EMULATOR};WINEDEBUG=-all")
  # The release tool's Windows files from this build and the native one:
  # Authenticode signing with a throwaway certificate, the winget and Scoop
  # manifests, the check of a signed release against a rebuilt one.
  if(BRENQUIL_NATIVE_TEST_TOOLS_DIR AND BRENQUIL_SELF_UPDATE)
    add_test(NAME windows_release_tool
             COMMAND bash ${PROJECT_SOURCE_DIR}/tools/tests/windows_release_test.sh
                     ${BRENQUIL_NATIVE_TEST_TOOLS_DIR} ${CMAKE_BINARY_DIR} ${BRENQUIL_VERSION})
    set_tests_properties(windows_release_tool PROPERTIES LABELS app SKIP_RETURN_CODE 77)
  endif()
endif()
