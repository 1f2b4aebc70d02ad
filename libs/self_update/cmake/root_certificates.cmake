# Writes the C++ source of the built-in root certificates (see
# src/transport/root_certificates.hpp) from a folder of PEM files, one or more
# certificates a file, taken in file-name order.
#   cmake -DINPUT_DIR=<folder> -DOUTPUT=<file.cpp> -P root_certificates.cmake
# The output names no absolute path and carries no time, so the same folder
# gives the same file byte for byte.
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${INPUT_DIR}")
  message(FATAL_ERROR "Root certificate folder not found: ${INPUT_DIR}")
endif()
file(GLOB _files LIST_DIRECTORIES false "${INPUT_DIR}/*.crt")
list(SORT _files COMPARE STRING)
if(NOT _files)
  message(FATAL_ERROR "No root certificate (*.crt) in ${INPUT_DIR}")
endif()

set(_pem_pattern "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n]+-----END CERTIFICATE-----")
set(_chunks "")
set(_count 0)
foreach(_file IN LISTS _files)
  get_filename_component(_name "${_file}" NAME)
  file(READ "${_file}" _text)
  string(REGEX MATCHALL "${_pem_pattern}" _blocks "${_text}")
  if(NOT _blocks)
    message(FATAL_ERROR "No PEM certificate in ${_file}")
  endif()
  string(APPEND _chunks "    // ${_name}\n")
  foreach(_block IN LISTS _blocks)
    string(REPLACE "\r" "" _block "${_block}")
    # One string literal a line, joined by the compiler into one chunk a
    # certificate (a few KiB: far below any compiler's limit on a literal).
    string(REPLACE "\n" "\\n\"\n    \"" _block "${_block}")
    string(APPEND _chunks "    \"${_block}\\n\",\n")
    math(EXPR _count "${_count} + 1")
  endforeach()
endforeach()

set(_source "// Generated at build time from the package's root certificates; do not edit.
// ${_count} certificates.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include \"transport/root_certificates.hpp\"

namespace self_update::detail {
namespace {

// One certificate a chunk, in PEM.
constexpr std::array<std::string_view, ${_count}> CHUNKS{
${_chunks}};

std::string join() {
  std::size_t size = 0;
  for (const std::string_view chunk : CHUNKS) size += chunk.size();
  std::string pem;
  pem.reserve(size);
  for (const std::string_view chunk : CHUNKS) pem.append(chunk);
  return pem;
}

}  // namespace

std::string_view built_in_root_certificates_pem() {
  static const std::string pem = join();
  return pem;
}

}  // namespace self_update::detail
")

file(WRITE "${OUTPUT}" "${_source}")
