# Packages of the program, made with CPack from the install() rules: a Debian
# package and a tarball on Linux, a zip on Windows (the mingw-w64 cross build).
#   cmake --build build && cpack --config build/CPackConfig.cmake -B packages
# tools/release.sh makes them for a release. With SOURCE_DATE_EPOCH set (to
# the commit's time, as release.sh does), the same commit gives the same
# packages byte for byte wherever and whenever it is built.
#
# This file has four roles: included from the top-level CMakeLists.txt it
# sets up CPack; CPack runs it again for each package before packing the
# staged files (BRENQUIL_PACKAGING_STEP "stage") and once the package is made
# (BRENQUIL_PACKAGING_STEP "pack"); and tools/release.sh runs it to pack the
# Windows zip again once its executable is signed (BRENQUIL_PACKAGING_STEP
# "zip", below).

# brenquil_pack_zip(<zip> <parent> <top>): the files of the folder <top> in
# <parent>, in name order, as the zip <zip> (replaced). Their times and modes
# are the files' own.
function(brenquil_pack_zip zip parent top)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${parent}" "${parent}/${top}/*")
  list(SORT _files COMPARE STRING)
  file(REMOVE "${zip}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip -- ${_files}
                  WORKING_DIRECTORY "${parent}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(BRENQUIL_PACKAGING_STEP STREQUAL "zip")
  # cmake -DBRENQUIL_PACKAGING_STEP=zip -DBRENQUIL_ZIP=<zip> -DBRENQUIL_ZIP_PARENT=<folder>
  #       -DBRENQUIL_ZIP_TOP=<name> -P cmake/BrenquilPackaging.cmake
  brenquil_pack_zip("${BRENQUIL_ZIP}" "${BRENQUIL_ZIP_PARENT}" "${BRENQUIL_ZIP_TOP}")
  return()
elseif(BRENQUIL_PACKAGING_STEP STREQUAL "stage")
  set(_stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  if(CPACK_GENERATOR STREQUAL "DEB")
    set(_usr "${_stage}${CPACK_PACKAGING_INSTALL_PREFIX}")
    set(_doc "${_usr}/share/doc/${CPACK_PACKAGE_NAME}")
    file(MAKE_DIRECTORY "${_doc}")
    # Debian policy: the copyright file, a compressed changelog and
    # compressed manual pages, all gzipped without a name or time inside.
    file(COPY_FILE "${CPACK_BRENQUIL_DEB_COPYRIGHT}" "${_doc}/copyright")
    file(COPY_FILE "${CPACK_BRENQUIL_DEB_CHANGELOG}" "${_doc}/changelog")
    file(GLOB_RECURSE _manual_pages LIST_DIRECTORIES false "${_usr}/share/man/*.[1-9]")
    foreach(_file IN ITEMS "${_doc}/changelog" LISTS _manual_pages)
      execute_process(COMMAND gzip -9nf "${_file}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
  # Modes as a package wants them, whatever the build machine's umask:
  # programs and folders 755, everything else 644. Every member then gets the
  # time of SOURCE_DATE_EPOCH: CPack 3.25's Debian generator does that itself,
  # but its tarball and zip keep the staged files' own times.
  file(GLOB_RECURSE _entries LIST_DIRECTORIES true "${_stage}/*")
  foreach(_entry IN LISTS _entries)
    if(IS_DIRECTORY "${_entry}" OR _entry MATCHES "/bin/[^/]+$|\\.exe$")
      file(CHMOD "${_entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${_entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${_stage}" ${_entries}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  return()
elseif(BRENQUIL_PACKAGING_STEP STREQUAL "pack")
  # CPack 3.25 packs the Debian package's members in name order, but those of
  # a tarball or zip in the order the file system lists them, which differs
  # between file systems. Those two are packed again, in name order; owners
  # are root in the tarball (the zip keeps the builder's user and group ids).
  # gzip -n stores no name or time.
  get_filename_component(_top "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" NAME)
  get_filename_component(_parent "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY)
  foreach(_package IN LISTS CPACK_PACKAGE_FILES)
    if(_package MATCHES "\\.tar\\.gz$")
      execute_process(
        COMMAND tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner -cf - "${_top}"
        COMMAND gzip -9n
        WORKING_DIRECTORY "${_parent}" OUTPUT_FILE "${_package}" COMMAND_ERROR_IS_FATAL ANY)
    elseif(_package MATCHES "\\.zip$")
      brenquil_pack_zip("${_package}" "${_parent}" "${_top}")
    endif()
  endforeach()
  return()
endif()

set(BRENQUIL_PACKAGE_MAINTAINER "brenquil-pipeline maintainers <maintainers@brenquil-pipeline.invalid>"
    CACHE STRING "Maintainer of the Debian package: a name and an e-mail address in <>")

set(CPACK_PACKAGE_NAME brenquil-pipeline)
set(CPACK_PACKAGE_VERSION ${BRENQUIL_VERSION})
set(CPACK_PACKAGE_VENDOR "brenquil-pipeline maintainers")
set(CPACK_PACKAGE_CONTACT "${BRENQUIL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data pipeline toolkit with sample reports")
if(WIN32)
  set(_system windows)
else()
  set(_system linux)
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _processor)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${BRENQUIL_VERSION}-${_system}-${_processor}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(_step stage pack)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/${_step}.cmake CONTENT
       "set(BRENQUIL_PACKAGING_STEP ${_step})\ninclude(\"${CMAKE_CURRENT_LIST_FILE}\")\n")
endforeach()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/pack.cmake)
# Only what the install() rules name, never a whole build or source tree.
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
  # The Debian package's Depends come from dpkg-shlibdeps, run on the files
  # that `file` finds to be programs.
  find_program(BRENQUIL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(BRENQUIL_FILE_COMMAND file)
  if(NOT BRENQUIL_DPKG_SHLIBDEPS OR NOT BRENQUIL_FILE_COMMAND)
    message(STATUS "dpkg-shlibdeps or file not found (Debian's dpkg-dev and file): "
                   "no Debian package")
  elseif(NOT BRENQUIL_VERSION MATCHES "^[0-9][0-9A-Za-z.+~]*$")
    message(STATUS "Version ${BRENQUIL_VERSION} is not a Debian version: no Debian package")
  else()
    list(PREPEND CPACK_GENERATOR DEB)
  endif()
endif()

# The Debian package.
set(CPACK_DEBIAN_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)           # brenquil-pipeline_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_VERSION ${BRENQUIL_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRENQUIL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary line above it.
# tools/release.sh makes the Debian package from a build without the
# self-update (BRENQUIL_SELF_UPDATE=OFF): dpkg owns the installed program,
# and a program that replaced itself would fail `dpkg --verify`, leave an
# unowned NAME.old behind and be overwritten by the next package upgrade.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "brenquil-pipeline runs data pipeline engines on built-in sample data and
prints one report per engine: pipeline stage planning, change-data-capture
counting, SQL models, schema drift, storage savings, syslog parsing, schema
migrations and archive audits.")
if(BRENQUIL_SELF_UPDATE)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION " It can replace itself with a newer signed
build announced by an update feed.")
else()
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION " This build never replaces itself: new
versions come as package upgrades.")
endif()
# Depends from the shared libraries the program links (libc and libm; the C++
# runtime and libcrypto are linked in).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened with dlopen when the self-update first needs it, so
# dpkg-shlibdeps cannot see it. Every report runs without it; only the
# self-update's download does not, and it then prints one failure line. A
# recommendation (installed by default with apt) rather than a dependency
# keeps the package installable on minimal systems that never update this way.
# A program without the self-update never opens it.
if(BRENQUIL_SELF_UPDATE)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
endif()

# The Debian copyright file and changelog, added to the staged files by the
# pre-build step above. The changelog entry's date is SOURCE_DATE_EPOCH's when
# set (string(TIMESTAMP) honours it), so that it does not change the package;
# so is the copyright notice's year. The licence paragraph is the maintainers'
# to state.
set(_debian_dir ${CMAKE_BINARY_DIR}/packaging/debian)
set(BRENQUIL_DEB_COPYRIGHT ${_debian_dir}/copyright)
set(BRENQUIL_DEB_CHANGELOG ${_debian_dir}/changelog)
string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP _year "%Y" UTC)
# What the program includes of others' code: the JSON parser and the root
# certificates come with the self-update only.
if(BRENQUIL_SELF_UPDATE)
  set(_included "code from {fmt} (MIT), Asio (BSL-1.0), nlohmann/json (MIT) and OpenSSL's
 libcrypto (Apache-2.0), and the Mozilla root certificates from Debian's
 ca-certificates package (MPL-2.0).")
else()
  set(_included "code from {fmt} (MIT), Asio (BSL-1.0) and OpenSSL's libcrypto
 (Apache-2.0).")
endif()
file(CONFIGURE OUTPUT ${BRENQUIL_DEB_CHANGELOG} @ONLY CONTENT
"brenquil-pipeline (@BRENQUIL_VERSION@) unstable; urgency=medium

  * Release @BRENQUIL_VERSION@.

 -- @BRENQUIL_PACKAGE_MAINTAINER@  @_changelog_date@
")
file(CONFIGURE OUTPUT ${BRENQUIL_DEB_COPYRIGHT} @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: brenquil-pipeline
Upstream-Contact: @BRENQUIL_PACKAGE_MAINTAINER@

Files: *
Copyright: @_year@ the brenquil-pipeline authors
License: proprietary
 All rights reserved by the brenquil-pipeline authors. The program includes
 @_included@
")
# Read by the pre-build step, which CPack runs with the packaging variables.
set(CPACK_BRENQUIL_DEB_COPYRIGHT ${BRENQUIL_DEB_COPYRIGHT})
set(CPACK_BRENQUIL_DEB_CHANGELOG ${BRENQUIL_DEB_CHANGELOG})

include(CPack)
