# Project-wide helpers: the warnings interface target, sanitizer flags and a
# test registration function. Everything is per target; nothing here touches
# global flags.

# Warnings by compiler: GCC (the Linux build and the mingw-w64 Windows build)
# and Clang get the same set; MSVC, which no build here uses, would get its
# own level 4 with conformance mode.
add_library(brenquil_warnings INTERFACE)
set(_gcc_like $<OR:$<CXX_COMPILER_ID:GNU>,$<CXX_COMPILER_ID:Clang>>)
target_compile_options(brenquil_warnings INTERFACE
  $<${_gcc_like}:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough>
  # GCC 12 reports false -Wrestrict and -Wmaybe-uninitialized positives
  # inside std::string, std::variant and std::expected once inlined (at -O3,
  # and at -O2 with the sanitizers); the checks stay on for other compilers.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict -Wno-maybe-uninitialized>
  $<$<AND:${_gcc_like},$<BOOL:${BRENQUIL_WERROR}>>:-Werror>
  $<$<CXX_COMPILER_ID:MSVC>:/W4 /permissive- $<$<BOOL:${BRENQUIL_WERROR}>:/WX>>)

# Platform settings every target shares: the C++23 language level (every
# library passes it on to its users) and, on Windows, the Windows 10 API level
# (Asio and the console code need it) and no min/max macros from windows.h.
# Every target of the project links the warnings, so they bring these along.
add_library(brenquil_platform INTERFACE)
target_compile_features(brenquil_platform INTERFACE cxx_std_23)
if(WIN32)
  target_compile_definitions(brenquil_platform INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
endif()
target_link_libraries(brenquil_warnings INTERFACE brenquil_platform)

add_library(brenquil_sanitize INTERFACE)
if(BRENQUIL_SANITIZE)
  target_compile_options(brenquil_sanitize INTERFACE
    -fsanitize=${BRENQUIL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(brenquil_sanitize INTERFACE -fsanitize=${BRENQUIL_SANITIZE})
  # Asio's handler completion uses atomic fences, which ThreadSanitizer does not
  # model; GCC warns about each one it sees.
  if(BRENQUIL_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(brenquil_sanitize INTERFACE -Wno-tsan)
  endif()
endif()

# brenquil_add_library(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Creates a static library with public headers under include/ and the alias
# brenquil::<name>.
function(brenquil_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(brenquil::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} brenquil_sanitize brenquil_platform
                                PRIVATE ${ARG_PRIVATE_DEPS} brenquil_warnings)
endfunction()

# Test executables build faster in two ways; the code they test, in the
# libraries, is compiled as the build type says.
# - GoogleTest, GoogleMock and the standard headers most test files include
#   are parsed once per build, into the precompiled header of one target
#   (brenquil_test_pch) that every test executable reuses. GCC uses a
#   precompiled header only when the compiler options and the macros it saw
#   agree with the using file's, and otherwise parses the headers again;
#   CMake passes -Winvalid-pch, so with BRENQUIL_WERROR an unusable one
#   fails the build rather than slowing it. Reusing targets therefore carry
#   exactly the host's compile options: both link the same interface
#   targets below, and both are executables (GCC refuses a header made with
#   -fPIC for a file compiled with -fPIE). Nothing in the header may depend
#   on a macro that only some test targets define (which is why {fmt} and the
#   project's own headers stay out).
# - Test sources are compiled at -Og in the optimised build types: their own
#   code is assertions and set-up, and -O3 spends most of their compile time
#   inlining GoogleTest's templates. -Og compiles about as fast as -O0 but
#   keeps the data-flow analysis that the warnings rely on. The tests of a
#   header-only library compile the code under test in their own files: they
#   say so (CODE_IN_HEADERS), keep the build type's level, and so parse their
#   headers themselves. Other tests that use such a library as a helper are
#   not held back by it.
set(BRENQUIL_TEST_PRECOMPILED_HEADERS
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <span> <stdexcept> <string>
  <string_view> <thread> <utility> <vector>)
set(_brenquil_test_optimization
  $<$<AND:${_gcc_like},$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-Og>)

# What every test executable's compile options come from; the precompiled
# header's host has the same.
function(_brenquil_test_usage target)
  target_link_libraries(${target} PRIVATE GTest::gmock brenquil_warnings brenquil_sanitize
                                          brenquil_platform)
endfunction()

# brenquil_test_target(<target> [CODE_IN_HEADERS])
# Settings every test executable shares, whether brenquil_add_test made it or
# it was declared by hand (programs with a fixture of their own): GoogleMock
# and the project's warning, sanitizer and platform settings, the shared
# precompiled header and the test optimisation level (see above), which
# CODE_IN_HEADERS (the tests of a header-only library) leaves out.
function(brenquil_test_target target)
  cmake_parse_arguments(ARG "CODE_IN_HEADERS" "" "" ${ARGN})
  _brenquil_test_usage(${target})
  if(ARG_CODE_IN_HEADERS)
    return()
  endif()
  if(NOT TARGET brenquil_test_pch)
    # The host: an executable that does nothing, created with the first test.
    set(_main ${CMAKE_BINARY_DIR}/brenquil_test_pch/main.cpp)
    file(CONFIGURE OUTPUT ${_main} CONTENT "int main() { return 0; }\n")
    add_executable(brenquil_test_pch EXCLUDE_FROM_ALL ${_main})
    _brenquil_test_usage(brenquil_test_pch)
    target_compile_options(brenquil_test_pch PRIVATE ${_brenquil_test_optimization})
    target_precompile_headers(brenquil_test_pch PRIVATE ${BRENQUIL_TEST_PRECOMPILED_HEADERS})
  endif()
  target_compile_options(${target} PRIVATE ${_brenquil_test_optimization})
  target_precompile_headers(${target} REUSE_FROM brenquil_test_pch)
endfunction()

# brenquil_add_test(<name> [CODE_IN_HEADERS] SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest executable; every TEST becomes a CTest case. CODE_IN_HEADERS:
# see brenquil_test_target.
function(brenquil_add_test name)
  if(NOT BRENQUIL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "CODE_IN_HEADERS" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main)
  if(ARG_CODE_IN_HEADERS)
    brenquil_test_target(${name} CODE_IN_HEADERS)
  else()
    brenquil_test_target(${name})
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Each start under the emulator costs seconds: one CTest entry per
    # executable, run through CMAKE_CROSSCOMPILING_EMULATOR.
    brenquil_static_runtime(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# brenquil_static_runtime(<target>)
# Windows: the C++ runtime, libgcc and winpthreads linked in, so that the
# executable is one self-contained file that imports system DLLs only.
function(brenquil_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# brenquil_program_link_options(<target>)
# Link options of the shipped program, also given to the start-up reference
# so that both are built alike: packed relative relocations and the C++
# runtime linked in (resolving libstdc++'s symbols at every start costs more
# than a whole report). Sanitizer builds keep the shared runtime, which the
# sanitizers interpose.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" BRENQUIL_HAVE_PACKED_RELOCS)
function(brenquil_program_link_options target)
  if(BRENQUIL_HAVE_PACKED_RELOCS)
    target_link_options(${target} PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
  if(WIN32)
    brenquil_static_runtime(${target})
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT BRENQUIL_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(NOT WIN32)
    # The driver names libm for the C++ runtime whether anything of it is
    # used or not; a library that is not needed is not loaded at every start.
    target_link_options(${target} PRIVATE "LINKER:--as-needed")
  endif()
  if(BRENQUIL_LTO)
    # Sections that nothing reaches (cmake/BrenquilLto.cmake).
    target_link_options(${target} PRIVATE "LINKER:--gc-sections")
  endif()
endfunction()
