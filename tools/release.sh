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
# it), also the Windows zip, brenquil-pipeline.exe and latest-windows.json,
# and with BASE_URL the zip's winget manifests in winget/ and its Scoop
# manifest in scoop/ (tools/package-manifests.pl).
#
# Authenticode: with a certificate, brenquil-pipeline.exe is signed with
# osslsigncode before anything is hashed, packed again or announced, so that
# the zip, latest-windows.json and SHA256SUMS all cover the signed file; the
# signature removed (osslsigncode remove-signature) must give back the built
# executable byte for byte, or nothing is published. Without one it stays
# unsigned, as said. Environment:
#   BRENQUIL_AUTHENTICODE_PFX            the certificate and its key, PKCS#12
#   BRENQUIL_AUTHENTICODE_PASSWORD_FILE  a file holding the PFX's password
#                                        (read by osslsigncode, never passed
#                                        on a command line or printed)
#   BRENQUIL_AUTHENTICODE_TIMESTAMP_URL  an RFC 3161 time-stamp server (optional)
#   OSSLSIGNCODE                         the osslsigncode to run (default: from PATH)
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
#                       instead of a clean build (for tests; no Windows files
#                       unless RELEASE_PREBUILT_WINDOWS is set too)
#   RELEASE_PREBUILT_WINDOWS  likewise, an existing Windows cross build
#                       (with RELEASE_PREBUILT)
#   RELEASE_WINGET_ID   the winget package identifier (default
#                       brenquil-pipeline.brenquil-pipeline)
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
fi
if [ -n "$base_url" ]; then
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
if [ -n "${RELEASE_PREBUILT_WINDOWS:-}" ]; then
  [ -n "${RELEASE_PREBUILT:-}" ] || die "RELEASE_PREBUILT_WINDOWS needs RELEASE_PREBUILT"
  windows=on
elif [ -n "${RELEASE_PREBUILT:-}" ]; then
  windows=off
fi

# Authenticode signing: everything it needs is checked before anything is built.
pfx=${BRENQUIL_AUTHENTICODE_PFX:-}
password_file=${BRENQUIL_AUTHENTICODE_PASSWORD_FILE:-}
timestamp_url=${BRENQUIL_AUTHENTICODE_TIMESTAMP_URL:-}
osslsigncode=${OSSLSIGNCODE:-osslsigncode}
if [ -n "$pfx" ]; then
  [ "$windows" = on ] ||
    die "BRENQUIL_AUTHENTICODE_PFX is set, but no Windows executable is built to sign (RELEASE_WINDOWS, the mingw-w64 toolchain)"
  [ -r "$pfx" ] || die "cannot read the Authenticode certificate $pfx (BRENQUIL_AUTHENTICODE_PFX)"
  [ -n "$password_file" ] ||
    die "BRENQUIL_AUTHENTICODE_PASSWORD_FILE is needed with BRENQUIL_AUTHENTICODE_PFX: a file holding its password"
  [ -r "$password_file" ] ||
    die "cannot read the password file $password_file (BRENQUIL_AUTHENTICODE_PASSWORD_FILE)"
  command -v "$osslsigncode" >/dev/null ||
    die "$osslsigncode not found: signing needs Debian's osslsigncode (apt-get install osslsigncode)"
  if [ -n "$timestamp_url" ]; then
    [[ $timestamp_url =~ ^https?://[^[:space:]]+$ ]] ||
      die "BRENQUIL_AUTHENTICODE_TIMESTAMP_URL '$timestamp_url' must be an http:// or https:// address"
  fi
elif [ -n "$password_file" ] || [ -n "$timestamp_url" ]; then
  die "BRENQUIL_AUTHENTICODE_PASSWORD_FILE and BRENQUIL_AUTHENTICODE_TIMESTAMP_URL need BRENQUIL_AUTHENTICODE_PFX"
fi
winget_id=${RELEASE_WINGET_ID:-brenquil-pipeline.brenquil-pipeline}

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
# An existing build folder (RELEASE_PREBUILT*): this version, with the self-update.
check_prebuilt() {
  local built_version self_update
  built_version=$(cache_value "$1" BRENQUIL_VERSION)
  [ "$built_version" = "$version" ] || die "$1 is configured for version '$built_version', not $version"
  self_update=$(cache_value "$1" BRENQUIL_SELF_UPDATE)
  [[ ${self_update^^} =~ ^(ON|YES|TRUE|Y|[1-9][0-9]*)$ ]] ||
    die "$1 is configured without the self-update (BRENQUIL_SELF_UPDATE); its program cannot be announced"
  check_key "$1"
}
windows_build=""
if [ -n "${RELEASE_PREBUILT:-}" ]; then
  build=$(cd "$RELEASE_PREBUILT" && pwd)
  check_prebuilt "$build"
  if [ -n "${RELEASE_PREBUILT_WINDOWS:-}" ]; then
    windows_build=$(cd "$RELEASE_PREBUILT_WINDOWS" && pwd)
    check_prebuilt "$windows_build"
  fi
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

# Signs the executable EXE in place (Authenticode), and checks that removing
# the signature gives back the file as it was built.
authenticode_sign() {  # authenticode_sign EXE
  local args=(sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n "$name")
  [ -z "$timestamp_url" ] || args+=(-ts "$timestamp_url")
  [ -z "$base_url" ] || args+=(-i "$base_url")
  cp "$1" "$work/unsigned.exe"
  "$osslsigncode" "${args[@]}" -in "$work/unsigned.exe" -out "$work/signed.exe" \
    >"$work/osslsigncode.log" 2>&1 ||
    { cat "$work/osslsigncode.log" >&2; die "signing $name.exe failed; nothing announced"; }
  "$osslsigncode" remove-signature -in "$work/signed.exe" -out "$work/signature-removed.exe" \
    >"$work/osslsigncode.log" 2>&1 ||
    { cat "$work/osslsigncode.log" >&2; die "cannot remove the signature of the signed $name.exe"; }
  cmp -s "$work/signature-removed.exe" "$work/unsigned.exe" ||
    die "the signed $name.exe without its signature is not the built one; nothing announced"
  # In place, keeping the packaged file's mode and time.
  cat "$work/signed.exe" >"$1"
  touch -d "@$SOURCE_DATE_EPOCH" "$1"
  echo "$name.exe: signed with $(basename -- "$pfx")${timestamp_url:+, time-stamped by $timestamp_url}"
}

if [ "$windows" = on ]; then
  if [ -z "$windows_build" ]; then
    windows_build=${RELEASE_BUILD_DIR:+$RELEASE_BUILD_DIR-win}
    windows_build=${windows_build:-$source_dir/build-release-win}
    fresh_build_dir "$windows_build"
    # The Linux build's tools write the manual page and completions (the
    # PowerShell one goes into the zip).
    cmake -S "$source_dir" -B "$windows_build" --toolchain "$source_dir/cmake/mingw-w64-x86_64.cmake" \
      "${common_args[@]}" -DBRENQUIL_NATIVE_TEST_TOOLS_DIR="$build"
    cmake --build "$windows_build"
  fi
  cpack --config "$windows_build/CPackConfig.cmake" -B "$work/windows" >"$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; die "packaging for Windows failed"; }
  zip=$(cd "$work/windows" && ls *.zip | head -n 1)
  top=${zip%.zip}
  mkdir "$work/zip"
  (cd "$work/zip" && cmake -E tar xf "$work/windows/$zip")
  [ -f "$work/zip/$top/$name.exe" ] || die "$zip holds no $top/$name.exe"
  check_platform "$work/zip/$top/$name.exe" windows-x86_64
  if [ -n "$pfx" ]; then
    # The zip packed again around the signed executable, as the packaging
    # packs it (cmake/BrenquilPackaging.cmake).
    authenticode_sign "$work/zip/$top/$name.exe"
    cmake -DBRENQUIL_PACKAGING_STEP=zip -DBRENQUIL_ZIP="$work/windows/$zip" \
      -DBRENQUIL_ZIP_PARENT="$work/zip" -DBRENQUIL_ZIP_TOP="$top" \
      -P "$source_dir/cmake/BrenquilPackaging.cmake"
  else
    echo "$name.exe: not signed (no BRENQUIL_AUTHENTICODE_PFX)"
  fi
  cp "$work/windows/$zip" "$out/"
  cp "$work/zip/$top/$name.exe" "$out/$name.exe"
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
# The package managers' manifests, beside the zip (not in SHA256SUMS: they
# state the zip's hash themselves).
if [ "$windows" = on ]; then
  if [ -n "$base_url" ]; then
    "$tools/package-manifests.pl" "$out" "$version" "$base_url" "$winget_id"
  else
    echo "No BASE_URL: no winget or Scoop manifests"
  fi
fi
echo "Release $version (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) in $out:"
(cd "$out" && cat SHA256SUMS)
