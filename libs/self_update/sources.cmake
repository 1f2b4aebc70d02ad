# The self-update's sources, listed once: the library's CMakeLists.txt and the
# fuzz build both include this file. Every path is absolute. One list per area
# of src/, with the platform's files chosen here (if(WIN32)); their union,
# SELF_UPDATE_SOURCES, is the whole library on this platform. The built-in
# root certificates are generated at build time and are not listed here.
set(_su ${CMAKE_CURRENT_LIST_DIR}/src)

# What an announcement says: its document, the version rules, this build's version.
set(SELF_UPDATE_ANNOUNCEMENT_SOURCES
  ${_su}/announcement/build_version.cpp
  ${_su}/announcement/update_metadata.cpp
  ${_su}/announcement/version.cpp)

# The Ed25519 signature check.
set(SELF_UPDATE_CRYPTO_SOURCES
  ${_su}/crypto/ed25519.cpp
  ${_su}/crypto/ed25519_group.cpp)

# What every HTTP client shares, on no library: the request loop with its
# redirects, deadline and cancellation, the URL parser, the response head and
# redirect rules, the transport policy, the status texts.
set(SELF_UPDATE_TRANSPORT_SOURCES
  ${_su}/transport/http_status_text.cpp
  ${_su}/transport/redirects.cpp
  ${_su}/transport/request_loop.cpp
  ${_su}/transport/response_head.cpp
  ${_su}/transport/transport_policy.cpp
  ${_su}/transport/url.cpp)

# The platform's back end of the request loop: the system's WinHTTP, or
# libcurl opened at first use.
if(WIN32)
  set(SELF_UPDATE_TRANSPORT_CLIENT_SOURCES
    ${_su}/transport/winhttp/http_client_winhttp.cpp
    ${_su}/transport/winhttp/winhttp_request.cpp
    ${_su}/transport/winhttp/winhttp_server_trust.cpp
    ${_su}/transport/winhttp/winhttp_session.cpp)
else()
  set(SELF_UPDATE_TRANSPORT_CLIENT_SOURCES
    ${_su}/transport/curl/curl_api.cpp
    ${_su}/transport/curl/http_client_curl.cpp
    ${_su}/transport/curl/shared_library_posix.cpp)
endif()

# The download with its checks, the memory it is received into and the
# executable-format check of what arrived.
set(SELF_UPDATE_DOWNLOAD_SOURCES
  ${_su}/download.cpp
  ${_su}/download/download_buffer.cpp
  ${_su}/download/executable_format.cpp)
if(WIN32)
  list(APPEND SELF_UPDATE_DOWNLOAD_SOURCES
    ${_su}/download/download_buffer_windows.cpp
    ${_su}/download/executable_format_windows.cpp)
else()
  list(APPEND SELF_UPDATE_DOWNLOAD_SOURCES
    ${_su}/download/download_buffer_posix.cpp
    ${_su}/download/executable_format_posix.cpp)
endif()

# The swap and its seams: the file system, the executable path, the guard
# against console events.
set(SELF_UPDATE_INSTALL_SOURCES
  ${_su}/install/swap.cpp)
if(WIN32)
  list(APPEND SELF_UPDATE_INSTALL_SOURCES
    ${_su}/install/executable_path_windows.cpp
    ${_su}/install/file_system_windows.cpp
    ${_su}/install/swap_guard_windows.cpp)
else()
  list(APPEND SELF_UPDATE_INSTALL_SOURCES
    ${_su}/install/executable_path_posix.cpp
    ${_su}/install/file_system_posix.cpp
    ${_su}/install/swap_guard_posix.cpp)
endif()

# What is kept between runs: the per-user state folder with its records,
# locks and log, and the start of the background agent.
# The record's format alone (no platform, no I/O), which is also fuzzed.
set(SELF_UPDATE_RECORD_SOURCES
  ${_su}/state/update_record.cpp)
set(SELF_UPDATE_STATE_SOURCES
  ${SELF_UPDATE_RECORD_SOURCES}
  ${_su}/state/record_store.cpp
  ${_su}/state/state_folder.cpp)
if(WIN32)
  list(APPEND SELF_UPDATE_STATE_SOURCES
    ${_su}/state/agent_process_windows.cpp
    ${_su}/state/agent_spawn_windows.cpp
    ${_su}/state/state_folder_windows.cpp)
else()
  list(APPEND SELF_UPDATE_STATE_SOURCES
    ${_su}/state/agent_process_posix.cpp
    ${_su}/state/agent_spawn_posix.cpp
    ${_su}/state/state_folder_posix.cpp)
endif()

# The update check and the update task that tie the areas together.
# and, with the state kept between runs, the run's session and the agent.
set(SELF_UPDATE_UPDATER_SOURCES
  ${_su}/agent.cpp
  ${_su}/feed.cpp
  ${_su}/update_session.cpp
  ${_su}/updater.cpp
  ${_su}/verifying_key.cpp)

set(SELF_UPDATE_SOURCES
  ${SELF_UPDATE_ANNOUNCEMENT_SOURCES}
  ${SELF_UPDATE_CRYPTO_SOURCES}
  ${SELF_UPDATE_TRANSPORT_SOURCES}
  ${SELF_UPDATE_TRANSPORT_CLIENT_SOURCES}
  ${SELF_UPDATE_DOWNLOAD_SOURCES}
  ${SELF_UPDATE_INSTALL_SOURCES}
  ${SELF_UPDATE_STATE_SOURCES}
  ${SELF_UPDATE_UPDATER_SOURCES})
unset(_su)
