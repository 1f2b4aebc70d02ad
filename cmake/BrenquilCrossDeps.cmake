# Dependencies of the Windows cross build. {fmt} (compiled once by
# libs/fmt), nlohmann/json, Asio and fast_float come from the build machine's
# Debian packages: their headers are exposed through a folder of links that
# holds nothing else, so that no other header of the build machine can reach
# the cross compiler.
# GoogleTest is built from Debian's googletest source package.

set(_xinclude ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${_xinclude})
foreach(_entry fmt nlohmann asio asio.hpp fast_float)
  if(NOT EXISTS /usr/include/${_entry})
    message(FATAL_ERROR "/usr/include/${_entry} is missing: install libfmt-dev, "
                        "nlohmann-json3-dev, libasio-dev and libfast-float-dev")
  endif()
  file(CREATE_LINK /usr/include/${_entry} ${_xinclude}/${_entry} SYMBOLIC)
endforeach()

add_library(brenquil_cross_headers INTERFACE)
target_include_directories(brenquil_cross_headers SYSTEM INTERFACE ${_xinclude})

add_library(nlohmann_json::nlohmann_json ALIAS brenquil_cross_headers)
set(ASIO_INCLUDE_DIR ${_xinclude})
set(FAST_FLOAT_INCLUDE_DIR ${_xinclude})

if(BRENQUIL_BUILD_TESTS)
  set(BRENQUIL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest sources for the cross build (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BRENQUIL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_target gtest gtest_main gmock gmock_main)
    # GoogleTest's own sources are not held to this project's warnings.
    target_compile_options(${_target} PRIVATE -w)
    if(NOT TARGET GTest::${_target})
      add_library(GTest::${_target} ALIAS ${_target})
    endif()
  endforeach()
endif()
