# BRENQUIL_LTO: the release build's code generation (tools/release.sh turns it
# on). The whole program is optimised at link time and every function and
# object gets a section of its own, so that the linker drops what nothing
# reaches (brenquil_program_link_options adds --gc-sections). The program's
# start touches fewer pages of a smaller executable; see bench/RESULTS.md,
# "Start-up against the C floor". Builds for development and tests leave it
# off: every test executable would repeat the link-time optimisation.

if(NOT BRENQUIL_LTO)
  return()
endif()
if(BRENQUIL_SANITIZE)
  message(FATAL_ERROR "BRENQUIL_LTO is for release builds, not with BRENQUIL_SANITIZE")
endif()
include(CheckIPOSupported)
check_ipo_supported(RESULT _brenquil_lto_supported OUTPUT _brenquil_lto_output LANGUAGES CXX)
if(NOT _brenquil_lto_supported)
  message(FATAL_ERROR "BRENQUIL_LTO: this compiler cannot optimise at link time: ${_brenquil_lto_output}")
endif()
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
# Given to the link as well: with link-time optimisation the code is
# generated there.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-ffunction-sections -fdata-sections)
