# Reproducible builds: the same commit built in another directory, at another
# time, gives the same executable and the same packages byte for byte, so that
# anyone can check that a signed release was built from its source.
#
# - No absolute path reaches an object file: the source tree is written as "."
#   and the build tree as "build" (in debug information, __FILE__ and
#   assertion texts alike). The build tree's mapping comes last, so that it
#   wins for a build directory inside the source tree.
# - No source uses __DATE__, __TIME__ or __TIMESTAMP__ (GCC would honour
#   SOURCE_DATE_EPOCH for them anyway); generated sources carry no time.
# - The GNU linker's --build-id is a hash of the output's contents.
# - Windows: the PE header's link time would differ on every link; it is 0.
# - Packages: cmake/BrenquilPackaging.cmake gives every member the time of
#   SOURCE_DATE_EPOCH (tools/release.sh sets it to the commit's time).
#
# These options are set for the whole directory tree rather than per target:
# every object that ends up in the program, including sources of other
# projects built here, must be free of the build machine's paths.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
                      "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
endif()

if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options("LINKER:--no-insert-timestamp")
endif()
