# The {fmt} library's sources, as absolute paths (include() this file):
#   FMT_SOURCES  its one translation unit, the compiled part of {fmt} built
#                from the system's headers.
set(FMT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/format.cpp)
