# The large-pages library's sources, as absolute paths, for the main build and
# the fuzz build alike (both include() this file):
#   LARGE_PAGES_SOURCES  the whole library on the current platform: its one
#                        platform file (large_pages_<platform>.cpp).
if(WIN32)
  set(LARGE_PAGES_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/large_pages_windows.cpp)
else()
  set(LARGE_PAGES_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/large_pages_posix.cpp)
endif()
