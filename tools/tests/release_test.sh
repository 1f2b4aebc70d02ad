#!/usr/bin/env bash
# tools/release.sh on an existing build (RELEASE_PREBUILT): what it refuses,
# and that a release holds the packages, the packaged executable, an
# announcement signed for it at BASE_URL in the feed of its platform,
# checksums of everything, and members dated SOURCE_DATE_EPOCH. (A prebuilt
# build is packed as it is, the Debian package too; tools/check-release.sh
# checks the Debian package of a clean release, built without the
# self-update.)
# Usage: release_test.sh BUILD_DIR VERSION (the build's own version)
set -euo pipefail
build=$1 version=$2
source "$(dirname "$0")/common.sh"
release() { "$tools/release.sh" "$@" >"$work/log" 2>&1; }
export RELEASE_PREBUILT=$build RELEASE_ALLOW_DIRTY=1 SOURCE_DATE_EPOCH=1700000000 TZ=UTC
base=https://downloads.example.invalid/brenquil/1

# Refusals, each with its reason and before anything is written.
refused() {  # refused REASON_PATTERN ARGS...
  local pattern=$1
  shift
  rm -rf "$work/refused"
  if release "$@"; then
    fail "release $* was not refused"
  elif ! grep -q -- "$pattern" "$work/log"; then
    fail "release $*: expected '$pattern', got: $(cat "$work/log")"
  elif [ -e "$work/refused/latest.json" ]; then
    fail "release $*: an announcement was written"
  fi
}
refused "BASE_URL is needed" "$version" "$work/key.pem" "$work/refused"
refused "must be an https:// address" "$version" "$work/key.pem" "$work/refused" http://example.invalid/b
refused "must be an https:// address" "$version" "$work/key.pem" "$work/refused" 'https://example.invalid/a b'
refused "is not a private key" "$version" "$tools/release.sh" "$work/refused" "$base"
refused "configured for version" "$version.1" - "$work/refused"
refused "not signed" "$version" "$work/key.pem" "$work/refused" "$base"
mkdir -p "$work/full" && touch "$work/full/stale"
refused "is not empty" "$version" - "$work/full"
# A build without the self-update: its program cannot be announced.
mkdir "$work/off"
printf 'BRENQUIL_VERSION:STRING=%s\nBRENQUIL_SELF_UPDATE:BOOL=OFF\n' "$version" >"$work/off/CMakeCache.txt"
RELEASE_PREBUILT=$work/off refused \
  "$work/off is configured without the self-update (BRENQUIL_SELF_UPDATE); its program cannot be announced" \
  "$version" - "$work/refused"

# A release signed with a key the build does not trust (as when a build
# brings a new key), into a new folder.
out=$work/out
RELEASE_KEY_ROTATION=1 release "$version" "$work/key.pem" "$out" "$base/" ||
  { cat "$work/log" >&2; exit 1; }
exe=$out/brenquil-pipeline
# Each executable's platform, and the feed it is announced in, said.
grep -qx 'brenquil-pipeline: linux-x86_64' "$work/log" || fail "no platform said: $(cat "$work/log")"
grep -qxF "$out/latest.json: $version for linux-x86_64 ($exe)" "$work/log" ||
  fail "no announcement said: $(cat "$work/log")"
arch=$(dpkg --print-architecture 2>/dev/null || true)
processor=$(uname -m)
expected=(SHA256SUMS brenquil-pipeline "brenquil-pipeline-$version-linux-$processor.tar.gz" latest.json)
grep -q '^set(CPACK_GENERATOR ".*DEB' "$build/CPackConfig.cmake" &&
  expected+=("brenquil-pipeline_${version}_$arch.deb")
[ "$(cd "$out" && ls | sort)" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
  fail "files in the release: $(cd "$out" && ls | tr '\n' ' ')"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(wc -l <"$out/SHA256SUMS")" -eq $((${#expected[@]} - 1)) ] || fail "SHA256SUMS misses files"

# The announcement: this version, the executable's digest at BASE_URL, signed.
record=$(cat "$out/latest.json")
field() { sed -n "s/.*\"$1\": \"\\([^\"]*\\)\".*/\\1/p" <<<"$record"; }
[ "$(field version_available)" = "$version" ] || fail "announced version: $record"
[ "$(field download_url)" = "$base/brenquil-pipeline" ] || fail "download URL: $record"
[ "$(field sha256)" = "$(sha256sum "$exe" | cut -d' ' -f1)" ] || fail "digest: $record"
printf '%s' "$(field sha256)" >"$work/digest"
perl -e 'print pack("H*", $ARGV[0])' "$(field signature_hex)" >"$work/signature"
openssl pkeyutl -verify -pubin -inkey <(openssl pkey -in "$work/key.pem" -pubout) -rawin \
  -in "$work/digest" -sigfile "$work/signature" >/dev/null || fail "the signature does not verify"

# The executable is the packaged one, stripped, and runs.
# (Outputs are read whole: grep -q ending a pipe early would fail it.)
[ -n "$("$exe" --version)" ] || fail "the released executable does not run"
grep -q '\.symtab' <<<"$(readelf -S "$exe")" && fail "the released executable is not stripped"
tarball=$out/brenquil-pipeline-$version-linux-$processor.tar.gz
top=brenquil-pipeline-$version-linux-$processor
tar -xzOf "$tarball" "$top/bin/brenquil-pipeline" | cmp -s - "$exe" ||
  fail "the executable differs from the tarball's"
tar -tvzf "$tarball" --full-time | grep -v ' 2023-11-14 22:13:20 ' &&
  fail "tarball members not dated SOURCE_DATE_EPOCH"
deb=$out/brenquil-pipeline_${version}_$arch.deb
if [ -f "$deb" ]; then
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/brenquil-pipeline | cmp -s - "$exe" ||
    fail "the executable differs from the Debian package's"
  dpkg-deb --fsys-tarfile "$deb" | tar -tvf - --full-time | grep -v ' 2023-11-14 22:13:20 ' &&
    fail "Debian package members not dated SOURCE_DATE_EPOCH"
  grep -q ' ./usr/share/doc/brenquil-pipeline/copyright$' <<<"$(dpkg-deb -c "$deb")" ||
    fail "the Debian package has no copyright file"
  [ "$(dpkg-deb -f "$deb" Recommends)" = libcurl4 ] || fail "libcurl4 is not recommended"
fi

# The same build and SOURCE_DATE_EPOCH, packed again later: the same bytes.
release "$version" - "$work/again" || { cat "$work/log" >&2; exit 1; }
[ ! -e "$work/again/latest.json" ] || fail "an announcement was written without a key"
grep -v latest.json "$out/SHA256SUMS" | diff - "$work/again/SHA256SUMS" >&2 ||
  fail "packing the same build again gave other bytes"
exit "$status"
