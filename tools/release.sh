#!/usr/bin/env bash
# Builds a release: a clean, link-time optimised Release build of this checkout
# (BRENQUIL_LTO), its packages, the executable and its signed update
# announcement.
# Usage: tools/release.sh VERSION KEY_FILE OUT_DIR [BASE_URL]
#   VERSION   the version to build and announce (BRENQUIL_VERSION)
#   KEY_FILE  the update signing key (tools/update-keygen.sh), or - for no
#             announcement: a build to compare with a published release
#   OUT_DIR   a new or empty folder that receives the packages, the
#             executable brenquil-pipeline, its announcement latest.json and
#             SHA256SUMS; upload it as a whole to BASE_URL
#   BASE_URL  the https:// address of that folder once uploaded (needed with a
#             key); the announcement offers BASE_URL/brenquil-pipeline
# With the Windows cross toolchain installed (tools/build-windows.sh installs
# it), also the Windows zip, brenquil-pipeline.exe and latest-windows.json.
#
# The executable, the tarball and the Windows files update themselves; the
# Debian package's program does not (BRENQUIL_SELF_UPDATE=OFF): dpkg owns
# it, and package upgrades replace it. That program is the same build
# folder's, configured again without the self-update, so that only the
# program is linked again. Each announced executable must be for its feed's
# platform (latest.json Linux x86-64, latest-windows.json Windows x86-64;
# tools/sign-update.sh).
#
# The executable and the packages depend only on the commit and
# SOURCE_DATE_EPOCH (default: the commit's time), not on the folder or the
# time of the build. Environment:
#   RELEASE_BUILD_DIR   build folder, wiped first (default: build-release, and
#                       build-release-win for Windows)
#   RELEASE_WINDOWS     auto (default), on or off: the Windows zip
#   RELEASE_PREBUILT    an existing build folder of this checkout configured
#                       with the same VERSION and the self-update: packages
#                       are made from it as it is, the Debian package too,
#                       instead of a clean build (Linux only; for tests)
#   RELEASE_CMAKE_ARGS  extra configure arguments, such as
#                       -DBRENQUIL_UPDATE_FEED_URL=https://host/path/latest.json
#   RELEASE_ALLOW_DIRTY=1       build even with uncommitted changes
#   RELEASE_KEY_ROTATION=1      sign even though the build trusts another key
#                               (a build that brings a new key, signed with
#                               the one the installed builds trust)
set -euo pipefail
usage() { echo "usage: $0 VERSION KEY_FILE|- OUT_DIR [BASE_URL]" >&2; exit 2; }
die() { echo "$0: $*" >&2; exit 1; }
[ $# -eq 3 ] || [ $# -eq 4 ] || usage
version=$1 key=$2 out=$3 base_url=${4:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tools=$source_dir/tools
name=brenquil-pipeline

[[ $version =~ ^[0-9A-Za-z.+~_-]{1,64}$ ]] ||
  die "version '$version': 1 to 64 letters, digits and . + ~ _ - only"
if [ "$key" != - ]; then
  [ -r "$key" ] || die "cannot read the key file $key"
  openssl pkey -in "$key" -noout 2>/dev/null || die "$key is not a private key"
  [ -n "$base_url" ] || die "BASE_URL is needed to announce the release"
  base_url=${base_url%/}
  [[ $base_url =~ ^https://[^/?#[:space:]\"\\]+(/[^?#[:space:]\"\\]*)?$ ]] ||
    die "BASE_URL '$base_url' must be an https:// address of a folder (no query, no spaces)"
fi
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  die "$out is not empty"
fi

if [ -z "${RELEASE_ALLOW_DIRTY:-}" ] &&
   [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  die "uncommitted changes: the release could not be rebuilt from its commit (RELEASE_ALLOW_DIRTY=1 overrides)"
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
# The package tools' messages and sort orders do not depend on the locale.
export LC_ALL=C TZ=UTC
umask 022

windows=${RELEASE_WINDOWS:-auto}
case $windows in
  auto) if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
          windows=on; else windows=off; fi ;;
  on|off) ;;
  *) die "RELEASE_WINDOWS must be auto, on or off" ;;
esac
[ -z "${RELEASE_PREBUILT:-}" ] || windows=off

# A fresh build folder: only an empty folder or an earlier build is wiped.
fresh_build_dir() {
  if [ -e "$1" ] && [ -n "$(ls -A "$1")" ] && [ ! -f "$1/CMakeCache.txt" ]; then
    die "$1 exists and is not a build folder; not wiping it"
  fi
  rm -rf "$1"
}
read -r -a extra_args <<<"${RELEASE_CMAKE_ARGS:-}"
common_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENQUIL_LTO=ON -DBRENQUIL_VERSION="$version"
             -DBRENQUIL_BUILD_TESTS=OFF -DBRENQUIL_BUILD_BENCH=OFF "${extra_args[@]}"
             -DBRENQUIL_SELF_UPDATE=ON)
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# The key must be the one the build trusts, or this release's users could
# never take the next update signed with it.
check_key() {
  [ "$key" != - ] || return 0
  local public_hex trusted_hex
  public_hex=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n')
  trusted_hex=$(cache_value "$1" BRENQUIL_UPDATE_VERIFYING_KEY_HEX)
  if [ "${public_hex,,}" != "${trusted_hex,,}" ] && [ -z "${RELEASE_KEY_ROTATION:-}" ]; then
    die "the build trusts the key $trusted_hex, not $public_hex of $key; not signed" \
        "(set BRENQUIL_UPDATE_VERIFYING_KEY_HEX in RELEASE_CMAKE_ARGS, or RELEASE_KEY_ROTATION=1)"
  fi
}
if [ -n "${RELEASE_PREBUILT:-}" ]; then
  build=$(cd "$RELEASE_PREBUILT" && pwd)
  built_version=$(cache_value "$build" BRENQUIL_VERSION)
  [ "$built_version" = "$version" ] || die "$build is configured for version '$built_version', not $version"
  self_update=$(cache_value "$build" BRENQUIL_SELF_UPDATE)
  [[ ${self_update^^} =~ ^(ON|YES|TRUE|Y|[1-9][0-9]*)$ ]] ||
    die "$build is configured without the self-update (BRENQUIL_SELF_UPDATE); its program cannot be announced"
  check_key "$build"
else
  build=${RELEASE_BUILD_DIR:-$source_dir/build-release}
  fresh_build_dir "$build"
  cmake -S "$source_dir" -B "$build" "${common_args[@]}"
  check_key "$build"
  cmake --build "$build"
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each executable for its platform, as its header says; it is announced in
# that platform's feed only.
check_platform() {  # check_platform EXECUTABLE PLATFORM
  local found
  found=$("$tools/executable-platform.sh" "$1") || die "$1 is for no platform that has a feed"
  [ "$found" = "$2" ] || die "$1 is a $found executable, not $2"
  echo "$(basename -- "$1"): $found"
}
pack() {  # pack BUILD GENERATOR FOLDER
  cpack --config "$1/CPackConfig.cmake" -G "$2" -B "$3" >"$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; die "packaging ($2) failed"; }
}

# The tarball, and the executable taken out of it, so that the announced file
# is byte for byte the packaged one.
pack "$build" TGZ "$work/linux"
cp "$work"/linux/*.tar.gz "$out"/ 2>/dev/null || true
tarball=$(ls "$out"/*.tar.gz 2>/dev/null | head -n 1)
[ -n "$tarball" ] || die "no tarball was made"
mkdir "$work/tgz"
(cd "$work/tgz" && cmake -E tar xf "$tarball")
cp "$work"/tgz/*/bin/$name "$out/$name"
check_platform "$out/$name" linux-x86_64

# The Debian package (when the build machine can make one), from the same
# folder configured again without the self-update: only the program is
# compiled and linked again.
if grep -q '^set(CPACK_GENERATOR ".*DEB' "$build/CPackConfig.cmake"; then
  if [ -z "${RELEASE_PREBUILT:-}" ]; then
    cmake -S "$source_dir" -B "$build" -DBRENQUIL_SELF_UPDATE=OFF
    cmake --build "$build"
  fi
  pack "$build" DEB "$work/deb"
  cp "$work"/deb/*.deb "$out"/
fi

if [ "$windows" = on ]; then
  windows_build=${RELEASE_BUILD_DIR:+$RELEASE_BUILD_DIR-win}
  windows_build=${windows_build:-$source_dir/build-release-win}
  fresh_build_dir "$windows_build"
  # The Linux build's tools write the manual page and completions (the
  # PowerShell one goes into the zip).
  cmake -S "$source_dir" -B "$windows_build" --toolchain "$source_dir/cmake/mingw-w64-x86_64.cmake" \
    "${common_args[@]}" -DBRENQUIL_NATIVE_TEST_TOOLS_DIR="$build"
  cmake --build "$windows_build"
  cpack --config "$windows_build/CPackConfig.cmake" -B "$work/windows" >"$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; die "packaging for Windows failed"; }
  cp "$work"/windows/*.zip "$out"/
  mkdir "$work/zip"
  (cd "$work/zip" && cmake -E tar xf "$(ls "$out"/*.zip | head -n 1)")
  cp "$(find "$work/zip" -name "$name.exe" | head -n 1)" "$out/$name.exe"
  check_platform "$out/$name.exe" windows-x86_64
fi

if [ "$key" != - ]; then
  "$tools/sign-update.sh" "$key" "$version" "$base_url/$name" "$out/$name" "$out/latest.json"
  if [ -f "$out/$name.exe" ]; then
    "$tools/sign-update.sh" "$key" "$version" "$base_url/$name.exe" "$out/$name.exe" \
      "$out/latest-windows.json"
  fi
fi

(cd "$out" && find . -maxdepth 1 -type f -printf '%f\n' | sort | xargs -d '\n' sha256sum -- \
   >"$work/SHA256SUMS")
mv "$work/SHA256SUMS" "$out/SHA256SUMS"
echo "Release $version (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) in $out:"
(cd "$out" && cat SHA256SUMS)
