#!/usr/bin/env bash
# tools/sign-update.sh signs a build only when its one build-version marker
# names the version to announce and its header names the platform of the feed
# file it writes, and its signature verifies over the digest; a refused build
# leaves the feed file as it was. tools/executable-platform.sh reads the
# platforms from the headers.
# Usage: sign_update_test.sh EXECUTABLE VERSION (the executable's own version)
set -euo pipefail
exe=$1 version=$2
source "$(dirname "$0")/common.sh"
sign=$tools/sign-update.sh
platform_tool=$tools/executable-platform.sh

# sign VERSION EXECUTABLE FEED: sign-update.sh's status, its output in
# $work/out and its messages in $work/err.
sign() { "$sign" "$work/key.pem" "$1" https://example.invalid/b "$2" "$3" >"$work/out" 2>"$work/err"; }

# refused NAME VERSION EXECUTABLE FEED MESSAGE: not signed, with exactly
# MESSAGE, and the feed file (holding "previous") left as it was.
refused() {
  printf 'previous' >"$4"
  if sign "$2" "$3" "$4"; then
    fail "$1: signed"
  elif [ "$(cat "$work/err")" != "$5" ]; then
    fail "$1: expected '$5', got '$(cat "$work/err")'"
  fi
  [ "$(cat "$4")" = previous ] || fail "$1: the feed file was changed"
  rm -f "$4"
}

# The real build, under its version and under the same version written otherwise.
mkdir -p "$work/feeds"
for announced in "$version" "v$version" "$version.0"; do
  sign "$announced" "$exe" "$work/feeds/latest.json" ||
    { fail "the build was not signed as $announced: $(cat "$work/err")"; continue; }
  [ "$(cat "$work/out")" = "$work/feeds/latest.json: $announced for linux-x86_64 ($exe)" ] ||
    fail "what was said for $announced: $(cat "$work/out")"
  record=$(cat "$work/feeds/latest.json")
  digest=$(sed -n 's/.*"sha256": "\([0-9a-f]*\)".*/\1/p' <<<"$record")
  signature=$(sed -n 's/.*"signature_hex": "\([0-9a-f]*\)".*/\1/p' <<<"$record")
  [ "$digest" = "$(sha256sum "$exe" | cut -d' ' -f1)" ] || fail "wrong digest for $announced"
  printf '%s' "$digest" >"$work/digest"
  perl -e 'print pack("H*", $ARGV[0])' "$signature" >"$work/signature"
  openssl pkeyutl -verify -pubin -inkey <(openssl pkey -in "$work/key.pem" -pubout) -rawin \
    -in "$work/digest" -sigfile "$work/signature" >/dev/null || fail "bad signature for $announced"
done
[ "$(stat -c %a "$work/feeds/latest.json")" = 644 ] || fail "the feed file is not readable by all"
[ "$(ls -A "$work/feeds")" = latest.json ] || fail "files left beside the feed: $(ls -A "$work/feeds")"
refused "the build in the Windows feed" "$version" "$exe" "$work/feeds/latest-windows.json" \
  "$sign: $exe is a linux-x86_64 executable, but latest-windows.json announces windows-x86_64 builds; not signed"

# header KIND FIELD...: the first bytes of an executable, every field in hex.
#   elf CLASS DATA TYPE MACHINE
#   pe MACHINE CHARACTERISTICS OPTIONAL_HEADER_MAGIC SUBSYSTEM [OPTIONAL_HEADER_SIZE]
header() {
  perl -e '
    my ($kind, @f) = @ARGV;
    @f = map { hex } @f;
    if ($kind eq "elf") {
      my ($class, $data, $type, $machine) = @f;
      print "\x7fELF", pack("CCC", $class, $data, 1), "\0" x 9, pack("vv", $type, $machine),
            "\0" x 44;
    } else {
      my ($machine, $characteristics, $magic, $subsystem, $size) = @f;
      print "MZ", "\0" x 58, pack("V", 0x40),
            "PE\0\0", pack("vvVVVvv", $machine, 0, 0, 0, 0, $size // 0xf0, $characteristics),
            pack("v", $magic), "\0" x 66, pack("v", $subsystem), "\0" x (0xf0 - 70);
    }' "$@"
}

# Headers and the platform each is for, or why it is for none; each file but
# the cut ones declares version 2.0.0.
platform_cases=(
  "elf-program|elf 2 1 2 3e|linux-x86_64"
  "elf-position-independent|elf 2 1 3 3e|linux-x86_64"
  "pe-console|pe 8664 22 20b 3|windows-x86_64"
  "elf-32-bit|elf 1 1 2 3e|an ELF file, but not 64-bit"
  "elf-big-endian|elf 2 2 2 3e|an ELF file, but not little-endian"
  "elf-aarch64|elf 2 1 3 b7|an ELF file for another processor"
  "elf-object|elf 2 1 1 3e|an ELF file, but neither a program nor a position-independent one"
  "pe-i386|pe 14c 22 20b 3|a PE file for another processor"
  "pe-object|pe 8664 20 20b 3|a PE file, but not an executable image"
  "pe-dll|pe 8664 2022 20b 3|a PE file, but a DLL"
  "pe32|pe 8664 22 10b 3|a PE file, but not PE32+"
  "pe-gui|pe 8664 22 20b 2|a PE file, but not a console program"
  "pe-short-optional-header|pe 8664 22 20b 3 44|a PE file whose optional header ends before its subsystem"
  "mz-only||an MZ file without a PE header"
  "elf-truncated||a truncated ELF header"
  "pe-truncated||a truncated PE header"
  "text||neither an ELF nor a PE file"
)
for entry in "${platform_cases[@]}"; do
  IFS='|' read -r name fields expected <<<"$entry"
  file=$work/$name
  case $name in
    mz-only) printf 'MZ%062d' 0 >"$file" ;;
    elf-truncated) header elf 2 1 3 3e | head -c 63 >"$file" ;;
    pe-truncated) header pe 8664 22 20b 3 | head -c $((0x40 + 24 + 69)) >"$file" ;;
    text) printf 'no header at all' >"$file" ;;
    *) read -r -a spec <<<"$fields" && header "${spec[@]}" >"$file" ;;
  esac
  [[ $name == *-truncated ]] || printf 'BRENQUIL_BUILD_VERSION=2.0.0\0' >>"$file"
  if [[ $expected == *-x86_64 ]]; then
    found=$("$platform_tool" "$file" 2>&1) || fail "$name: refused: $found"
    [ "$found" = "$expected" ] || fail "$name: expected $expected, got '$found'"
  else
    message="$platform_tool: $file is not a Linux or Windows x86-64 executable: $expected"
    if found=$("$platform_tool" "$file" 2>&1); then
      fail "$name: taken as $found"
    elif [ "$found" != "$message" ]; then
      fail "$name: expected '$message', got '$found'"
    fi
  fi
done

# Each platform's executable into its own feed, never into the other's; a file
# for neither platform into neither.
linux=$work/elf-position-independent windows=$work/pe-console other=$work/pe-gui
sign 2.0.0 "$linux" "$work/feeds/latest.json" || fail "ELF not signed for latest.json: $(cat "$work/err")"
sign 2.0.0 "$windows" "$work/feeds/latest-windows.json" ||
  fail "PE not signed for latest-windows.json: $(cat "$work/err")"
[ "$(cat "$work/out")" = "$work/feeds/latest-windows.json: 2.0.0 for windows-x86_64 ($windows)" ] ||
  fail "what was said for the PE file: $(cat "$work/out")"
grep -q '"download_url": "https://example.invalid/b"' "$work/feeds/latest-windows.json" ||
  fail "no announcement in latest-windows.json"
refused "ELF into latest-windows.json" 2.0.0 "$linux" "$work/feeds/latest-windows.json" \
  "$sign: $linux is a linux-x86_64 executable, but latest-windows.json announces windows-x86_64 builds; not signed"
refused "PE into latest.json" 2.0.0 "$windows" "$work/feeds/latest.json" \
  "$sign: $windows is a windows-x86_64 executable, but latest.json announces linux-x86_64 builds; not signed"
for feed in latest.json latest-windows.json; do
  refused "GUI PE into $feed" 2.0.0 "$other" "$work/feeds/$feed" \
    "$platform_tool: $other is not a Linux or Windows x86-64 executable: a PE file, but not a console program
$sign: $other is for no platform that has a feed; not signed"
done
refused "a feed of another name" 2.0.0 "$linux" "$work/feeds/stable.json" \
  "$sign: $work/feeds/stable.json is not a feed file: latest.json (Linux) or latest-windows.json (Windows); not signed"

# Builds that must not be signed as 2.0.0, each behind a Linux header.
for name in older none two unterminated right; do header elf 2 1 3 3e >"$work/$name"; done
printf 'code BRENQUIL_BUILD_VERSION=1.0.0\0 more' >>"$work/older"
printf 'no marker at all' >>"$work/none"
printf 'BRENQUIL_BUILD_VERSION=2.0.0\0BRENQUIL_BUILD_VERSION=2.0.0\0' >>"$work/two"
printf 'BRENQUIL_BUILD_VERSION=2.0.0' >>"$work/unterminated"
printf 'BRENQUIL_BUILD_VERSION=2.0.0\0' >>"$work/right"
marker_cases=(
  "older|declares version 1.0.0, not 2.0.0"
  "none|declares 0 build versions (exactly one marker expected)"
  "two|declares 2 build versions (exactly one marker expected)"
  "unterminated|declares 0 build versions (exactly one marker expected)"
)
for entry in "${marker_cases[@]}"; do
  name=${entry%%|*}
  refused "$name" 2.0.0 "$work/$name" "$work/feeds/latest.json" \
    "$sign: $work/$name ${entry#*|}; not signed"
done
sign 2.0.0 "$work/right" "$work/feeds/latest.json" ||
  fail "a build declaring 2.0.0 was not signed as 2.0.0: $(cat "$work/err")"
exit "$status"
