# The program's sources, as absolute paths, for the main build and the fuzz
# build alike (both include() this file); the platform files are chosen with
# if(WIN32).
#
# BRENQUIL_APP_SOURCES, the library of everything but the entry point
# (brenquil_app), is the union of one list per area, for a build that needs
# only that area:
#   BRENQUIL_APP_CLI_SOURCES       command line: the table, its grammar and help
#   BRENQUIL_APP_CONSOLE_SOURCES   console conventions: colours and locked lines
#                                  (on the platform seams), and within it
#     BRENQUIL_APP_CONSOLE_FORMAT_SOURCES  number and list forms (pure text)
#   BRENQUIL_APP_REPORT_SOURCES    one report per subcommand, with its sample data
#   BRENQUIL_APP_CORE_SOURCES      runtime, dispatch, the demonstration
#   BRENQUIL_APP_PLATFORM_SOURCES  the seams to the operating system, one file
#                                  each per platform: the terminal, the
#                                  process's arguments and its environment
# The programs add to that library:
#   BRENQUIL_MAIN_SOURCES                     the entry point
#   BRENQUIL_UPDATE_SERVICE_SOURCES           the update service, with the self-update
#   BRENQUIL_UPDATE_SERVICE_DISABLED_SOURCES  the one that does nothing, without it
# The documentation generator (build machine only):
#   BRENQUIL_DOCGEN_SOURCES       manual page and completions from the command table
#   BRENQUIL_DOCGEN_MAIN_SOURCES  its entry point
set(BRENQUIL_APP_CLI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/cli/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/cli/float_syntax.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/cli/help_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/cli/suggestion.cpp
)
set(BRENQUIL_APP_CONSOLE_FORMAT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/console/format.cpp)
set(BRENQUIL_APP_CONSOLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/console/style.cpp
  ${BRENQUIL_APP_CONSOLE_FORMAT_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/src/console/printer.cpp
)
set(BRENQUIL_APP_REPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/reports/dag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reports/cdc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reports/dbt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reports/drift.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reports/compress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reports/syslog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reports/migrate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reports/audit.cpp
)
set(BRENQUIL_APP_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/demo.cpp
)
if(WIN32)
  set(BRENQUIL_APP_PLATFORM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/console/terminal_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/platform/arguments_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/platform/environment_windows.cpp
  )
else()
  set(BRENQUIL_APP_PLATFORM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/console/terminal_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/platform/arguments_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/platform/environment_posix.cpp
  )
endif()
set(BRENQUIL_APP_SOURCES
  ${BRENQUIL_APP_CLI_SOURCES}
  ${BRENQUIL_APP_CONSOLE_SOURCES}
  ${BRENQUIL_APP_REPORT_SOURCES}
  ${BRENQUIL_APP_CORE_SOURCES}
  ${BRENQUIL_APP_PLATFORM_SOURCES}
)

set(BRENQUIL_MAIN_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
set(BRENQUIL_UPDATE_SERVICE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/update_service.cpp)
set(BRENQUIL_UPDATE_SERVICE_DISABLED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/update_service_disabled.cpp)

set(BRENQUIL_DOCGEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/docgen/man_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docgen/completions.cpp
)
set(BRENQUIL_DOCGEN_MAIN_SOURCES ${CMAKE_CURRENT_LIST_DIR}/docgen/main.cpp)
