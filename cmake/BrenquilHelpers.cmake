# Project-wide helpers: the warnings interface target, sanitizer flags and a
# test registration function. Everything is per target; nothing here touches
# global flags.

# Warnings by compiler: GCC (the Linux build and the mingw-w64 Windows build)
# and Clang get the same set; MSVC, which no build here uses, would get its
# own level 4 with conformance mode.
add_library(brenquil_warnings INTERFACE)
# Every target of the project links it, so it carries the language level too.
target_compile_features(brenquil_warnings INTERFACE cxx_std_23)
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
add_library(brenquil_platform INTERFACE)
target_compile_features(brenquil_platform INTERFACE cxx_std_23)
if(WIN32)
  target_compile_definitions(brenquil_platform INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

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

# brenquil_test_target(<target>)
# Settings every test executable shares, whether brenquil_add_test made it or
# it was declared by hand (programs with a fixture of their own).
function(brenquil_test_target target)
endfunction()

# brenquil_add_test(<name> SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest executable; every TEST becomes a CTest case.
function(brenquil_add_test name)
  if(NOT BRENQUIL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main
                                        brenquil_warnings brenquil_sanitize brenquil_platform)
  brenquil_test_target(${name})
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

# brenquil_program_link_options(<target>)
# Link options of the shipped program, also given to the start-up reference
# so that both are built alike: packed relative relocations and the C++
# runtime linked in (resolving libstdc++'s symbols at every start costs more
# than a whole report). Sanitizer builds keep the shared runtime, which the
# sanitizers interpose.
# brenquil_static_runtime(<target>)
# Windows: the C++ runtime, libgcc and winpthreads linked in, so that the
# executable is one self-contained file that imports system DLLs only.
function(brenquil_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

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
