# The digest library's sources, as absolute paths, for the main build and the
# fuzz build alike (both include() this file):
#   DIGEST_SOURCES  the whole library on the current platform: one SHA back
#                   end (BCrypt on Windows, libcrypto elsewhere), the SHA calls
#                   that do not depend on it, and hex.
if(WIN32)
  set(DIGEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/sha_bcrypt.cpp)
else()
  set(DIGEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/sha_openssl.cpp)
endif()
list(APPEND DIGEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/sha_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/hex.cpp
)
