#!/usr/bin/env bash
# tools/sign-update.sh signs a build only when its one build-version marker
# names the version to announce, and its signature verifies over the digest.
# Usage: sign_update_test.sh EXECUTABLE VERSION (the executable's own version)
set -euo pipefail
exe=$1 version=$2
source "$(dirname "$0")/common.sh"

# The real build, under its version and under the same version written otherwise.
for announced in "$version" "v$version" "$version.0"; do
  record=$("$tools/sign-update.sh" "$work/key.pem" "$announced" https://example.invalid/b "$exe") ||
    { fail "the build was not signed as $announced"; continue; }
  digest=$(sed -n 's/.*"sha256": "\([0-9a-f]*\)".*/\1/p' <<<"$record")
  signature=$(sed -n 's/.*"signature_hex": "\([0-9a-f]*\)".*/\1/p' <<<"$record")
  [ "$digest" = "$(sha256sum "$exe" | cut -d' ' -f1)" ] || fail "wrong digest for $announced"
  printf '%s' "$digest" >"$work/digest"
  perl -e 'print pack("H*", $ARGV[0])' "$signature" >"$work/signature"
  openssl pkeyutl -verify -pubin -inkey <(openssl pkey -in "$work/key.pem" -pubout) -rawin \
    -in "$work/digest" -sigfile "$work/signature" >/dev/null || fail "bad signature for $announced"
done

# Builds that must not be signed as 2.0.0.
printf 'code BRENQUIL_BUILD_VERSION=1.0.0\0 more' >"$work/older"
printf 'no marker at all' >"$work/none"
printf 'BRENQUIL_BUILD_VERSION=2.0.0\0BRENQUIL_BUILD_VERSION=2.0.0\0' >"$work/two"
printf 'BRENQUIL_BUILD_VERSION=2.0.0' >"$work/unterminated"
printf 'BRENQUIL_BUILD_VERSION=2.0.0\0' >"$work/right"
for name in older none two unterminated; do
  if "$tools/sign-update.sh" "$work/key.pem" 2.0.0 https://example.invalid/b "$work/$name" \
    >/dev/null 2>"$work/err"; then
    fail "$name was signed"
  elif ! grep -q "not signed" "$work/err"; then
    fail "$name: no reason given: $(cat "$work/err")"
  fi
done
"$tools/sign-update.sh" "$work/key.pem" 2.0.0 https://example.invalid/b "$work/right" >/dev/null ||
  fail "a build declaring 2.0.0 was not signed as 2.0.0"
exit "$status"
