#!/usr/bin/env bash
# tools/release.sh's Windows files, made from existing builds
# (RELEASE_PREBUILT, RELEASE_PREBUILT_WINDOWS): what it refuses about
# Authenticode signing before anything is built; that a failed signing (a
# wrong password, an unreachable time-stamp server on loopback) announces
# nothing; that a signed release signs the executable before anything
# covers it (the zip, latest-windows.json and SHA256SUMS hold the signed
# file, which still carries one build-version marker), with a signature that
# osslsigncode verifies against the throwaway certificate made here, and
# whose removal gives back the unsigned release's executable byte for byte
# (tools/compare-release.sh, which must also find each difference planted in
# a copy); that the password never reaches a command line or the output; and
# the winget and Scoop manifests of both releases
# (tools/tests/package_manifests_test.sh).
# Usage: windows_release_test.sh LINUX_BUILD WINDOWS_BUILD VERSION (the builds' own version)
# Skipped (status 77) without osslsigncode; OSSLSIGNCODE names another one.
set -euo pipefail
linux_build=$1 windows_build=$2 version=$3
source "$(dirname "$0")/common.sh"
real_osslsigncode=$(command -v "${OSSLSIGNCODE:-osslsigncode}") ||
  { echo "osslsigncode is not installed (apt-get install osslsigncode): skipped"; exit 77; }
export RELEASE_PREBUILT=$linux_build RELEASE_PREBUILT_WINDOWS=$windows_build RELEASE_ALLOW_DIRTY=1
export RELEASE_KEY_ROTATION=1 SOURCE_DATE_EPOCH=1700000000 TZ=UTC
unset BRENQUIL_AUTHENTICODE_PFX BRENQUIL_AUTHENTICODE_PASSWORD_FILE BRENQUIL_AUTHENTICODE_TIMESTAMP_URL
# The time-stamp server below is on loopback; no proxy may stand in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
base=https://downloads.example.invalid/brenquil/1
exe=brenquil-pipeline.exe
zip=brenquil-pipeline-$version-windows-x86_64.zip
release() { "$tools/release.sh" "$@" >"$work/log" 2>&1; }

# A throwaway code-signing certificate, its PFX, and the PFX's password in a
# file (with a final line break, as an editor leaves it).
password=throwaway-$RANDOM-$RANDOM-$RANDOM
printf '%s\n' "$password" >"$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/signer.key" -out "$work/signer.pem" \
  -days 2 -subj "/CN=brenquil-pipeline throwaway signer" -addext extendedKeyUsage=codeSigning 2>/dev/null
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -out "$work/signer.pfx" \
  -passout "file:$work/password"
printf 'not-the-password\n' >"$work/wrong-password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" \
  -days 2 -subj "/CN=another signer" 2>/dev/null
# osslsigncode as the release runs it, each command line recorded.
cat >"$work/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/osslsigncode-calls"
exec "$real_osslsigncode" "\$@"
EOF
chmod +x "$work/osslsigncode"
export OSSLSIGNCODE=$work/osslsigncode

# Refusals, each with its exact message and before anything is written.
#   refused NAME MESSAGE [VARIABLE=VALUE...]: release.sh with those variables set.
refused() {
  local name=$1 message=$2
  shift 2
  rm -rf "$work/refused"
  if env "$@" "$tools/release.sh" "$version" "$work/key.pem" "$work/refused" "$base" >"$work/log" 2>&1; then
    fail "$name: not refused"
  elif [ "$(cat "$work/log")" != "$tools/release.sh: $message" ]; then
    fail "$name: expected '$tools/release.sh: $message', got '$(cat "$work/log")'"
  elif [ -e "$work/refused" ]; then
    fail "$name: $work/refused was written"
  fi
}
pfx=BRENQUIL_AUTHENTICODE_PFX=$work/signer.pfx
pass=BRENQUIL_AUTHENTICODE_PASSWORD_FILE=$work/password
refused "a certificate without a password file" \
  "BRENQUIL_AUTHENTICODE_PASSWORD_FILE is needed with BRENQUIL_AUTHENTICODE_PFX: a file holding its password" \
  "$pfx"
refused "a password file without a certificate" \
  "BRENQUIL_AUTHENTICODE_PASSWORD_FILE and BRENQUIL_AUTHENTICODE_TIMESTAMP_URL need BRENQUIL_AUTHENTICODE_PFX" \
  "$pass"
refused "a time-stamp server without a certificate" \
  "BRENQUIL_AUTHENTICODE_PASSWORD_FILE and BRENQUIL_AUTHENTICODE_TIMESTAMP_URL need BRENQUIL_AUTHENTICODE_PFX" \
  BRENQUIL_AUTHENTICODE_TIMESTAMP_URL=http://127.0.0.1:1/
refused "a certificate that cannot be read" \
  "cannot read the Authenticode certificate $work/missing.pfx (BRENQUIL_AUTHENTICODE_PFX)" \
  BRENQUIL_AUTHENTICODE_PFX="$work/missing.pfx" "$pass"
refused "a password file that cannot be read" \
  "cannot read the password file $work/missing (BRENQUIL_AUTHENTICODE_PASSWORD_FILE)" \
  "$pfx" BRENQUIL_AUTHENTICODE_PASSWORD_FILE="$work/missing"
refused "no osslsigncode" \
  "$work/missing-osslsigncode not found: signing needs Debian's osslsigncode (apt-get install osslsigncode)" \
  "$pfx" "$pass" OSSLSIGNCODE="$work/missing-osslsigncode"
refused "a time-stamp server that is no http(s) address" \
  "BRENQUIL_AUTHENTICODE_TIMESTAMP_URL 'ftp://127.0.0.1/' must be an http:// or https:// address" \
  "$pfx" "$pass" BRENQUIL_AUTHENTICODE_TIMESTAMP_URL=ftp://127.0.0.1/
refused "a certificate and no Windows build" \
  "BRENQUIL_AUTHENTICODE_PFX is set, but no Windows executable is built to sign (RELEASE_WINDOWS, the mingw-w64 toolchain)" \
  "$pfx" "$pass" RELEASE_PREBUILT_WINDOWS=
refused "a prebuilt Windows build alone" "RELEASE_PREBUILT_WINDOWS needs RELEASE_PREBUILT" \
  RELEASE_PREBUILT=
mkdir "$work/other-version"
printf 'BRENQUIL_VERSION:STRING=%s.1\nBRENQUIL_SELF_UPDATE:BOOL=ON\n' "$version" \
  >"$work/other-version/CMakeCache.txt"
refused "a Windows build of another version" \
  "$work/other-version is configured for version '$version.1', not $version" \
  RELEASE_PREBUILT_WINDOWS="$work/other-version"

# A signing that fails stops the release before anything is announced or summed up.
#   signing_fails NAME VARIABLE=VALUE...
signing_fails() {
  local name=$1
  shift
  rm -rf "$work/failed"
  if env "$@" "$tools/release.sh" "$version" "$work/key.pem" "$work/failed" "$base" >"$work/log" 2>&1; then
    fail "$name: the release did not fail"
  elif ! grep -qxF "$tools/release.sh: signing $exe failed; nothing announced" "$work/log"; then
    fail "$name: expected the signing failure, got: $(cat "$work/log")"
  fi
  for file in latest.json latest-windows.json SHA256SUMS "$exe" "$zip" winget scoop; do
    [ ! -e "$work/failed/$file" ] || fail "$name: $file was written"
  done
}
signing_fails "a wrong password" "$pfx" BRENQUIL_AUTHENTICODE_PASSWORD_FILE="$work/wrong-password"
# A loopback port nobody listens on.
closed_port=$(perl -MIO::Socket::INET -e \
  'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1) or die;
   print $s->sockport;')
signing_fails "an unreachable time-stamp server" "$pfx" "$pass" \
  BRENQUIL_AUTHENTICODE_TIMESTAMP_URL="http://127.0.0.1:$closed_port/"

# An unsigned release as anyone rebuilds one (no key, no certificate; at
# BASE_URL for the manifests), and a signed one, announced.
rm -f "$work/osslsigncode-calls"
release "$version" - "$work/unsigned" "$base" || { cat "$work/log" >&2; exit 1; }
grep -qxF "$exe: not signed (no BRENQUIL_AUTHENTICODE_PFX)" "$work/log" ||
  fail "the unsigned release does not say so: $(cat "$work/log")"
[ ! -e "$work/osslsigncode-calls" ] || fail "osslsigncode ran for the unsigned release"
"$tools/tests/package_manifests_test.sh" "$work/unsigned" "$version" "$base" >/dev/null ||
  fail "the unsigned release's manifests"
env "$pfx" "$pass" "$tools/release.sh" "$version" "$work/key.pem" "$work/signed" "$base" \
  >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
signed=$work/signed/$exe
grep -qxF "$exe: signed with signer.pfx" "$work/log" || fail "the signing is not said: $(cat "$work/log")"

# The signature: verified against the throwaway certificate, refused against another.
"$real_osslsigncode" verify -in "$signed" -CAfile "$work/signer.pem" >"$work/verify" 2>&1 ||
  fail "osslsigncode does not verify the signed executable: $(cat "$work/verify")"
"$real_osslsigncode" verify -in "$signed" -CAfile "$work/other.pem" >/dev/null 2>&1 &&
  fail "the signature verifies against a certificate that did not sign it"
"$real_osslsigncode" remove-signature -in "$signed" -out "$work/signature-removed.exe" >/dev/null ||
  fail "the signature cannot be removed"
cmp -s "$work/signature-removed.exe" "$work/unsigned/$exe" ||
  fail "the signed executable without its signature is not the unsigned release's"
cmp -s "$signed" "$work/unsigned/$exe" && fail "the executable was not signed"

# Everything that covers the executable covers the signed file.
(cd "$work/signed" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
grep -qF "  $exe" "$work/signed/SHA256SUMS" || fail "SHA256SUMS misses $exe"
record=$(cat "$work/signed/latest-windows.json")
digest=$(sed -n 's/.*"sha256": "\([0-9a-f]*\)".*/\1/p' <<<"$record")
[ "$digest" = "$(sha256sum "$signed" | cut -d' ' -f1)" ] || fail "latest-windows.json: $record"
[ "$(sed -n 's/.*"download_url": "\([^"]*\)".*/\1/p' <<<"$record")" = "$base/$exe" ] ||
  fail "latest-windows.json download URL: $record"
printf '%s' "$digest" >"$work/digest"
perl -e 'print pack("H*", $ARGV[0])' "$(sed -n 's/.*"signature_hex": "\([0-9a-f]*\)".*/\1/p' <<<"$record")" \
  >"$work/signature"
openssl pkeyutl -verify -pubin -inkey <(openssl pkey -in "$work/key.pem" -pubout) -rawin \
  -in "$work/digest" -sigfile "$work/signature" >/dev/null || fail "latest-windows.json's signature"
markers=$(perl -0777 -ne 'print scalar(() = /BRENQUIL_BUILD_VERSION=[\x21-\x7e]{1,64}\x00/g)' "$signed")
[ "$markers" = 1 ] || fail "the signed executable carries $markers build-version markers"
"$tools/tests/package_manifests_test.sh" "$work/signed" "$version" "$base" >/dev/null ||
  fail "the signed release's manifests"

# The password: read from its file by osslsigncode, never on a command line or in the output.
grep -qF -- "-readpass $work/password" "$work/osslsigncode-calls" ||
  fail "osslsigncode was not given the password file: $(cat "$work/osslsigncode-calls")"
for file in "$work/osslsigncode-calls" "$work/log"; do
  ! grep -qF -- "$password" "$file" || fail "the password appears in $file"
done

# tools/compare-release.sh: the signed release against the unsigned one, then
# copies with one difference each.
"$tools/compare-release.sh" "$work/signed" "$work/unsigned" >"$work/compared" ||
  fail "compare-release.sh finds differences: $(cat "$work/compared")"
grep -qxF "same: $exe, the same once its signature is removed" "$work/compared" &&
  grep -qxF "same: $zip, packed alike, its ${zip%.zip}/$exe the same once its signature is removed" \
    "$work/compared" || fail "what compare-release.sh said: $(cat "$work/compared")"
# planted NAME EXPECTED_LINE: the signed release copied to $work/planted, then
# changed by the commands on standard input (in that folder), its SHA256SUMS
# written again; compare-release.sh must say EXPECTED_LINE and fail.
planted() {
  rm -rf "$work/planted"
  cp -r "$work/signed" "$work/planted"
  (cd "$work/planted" && bash -euo pipefail && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' |
     sort | xargs -d '\n' sha256sum -- >SHA256SUMS)
  if "$tools/compare-release.sh" "$work/planted" "$work/unsigned" >"$work/compared"; then
    fail "$1: compare-release.sh found no difference"
  elif ! grep -qxF -- "$2" "$work/compared"; then
    fail "$1: expected '$2', got: $(cat "$work/compared")"
  fi
}
planted "a changed byte of the signed executable" \
  "DIFFERENT: $exe: differs, also once its signature is removed" <<<"printf X | dd of=$exe bs=1 seek=4096 conv=notrunc status=none"
planted "another executable, unsigned" "DIFFERENT: $exe: differs, and carries no signature to remove" \
  <<<"printf X | dd of=$exe bs=1 seek=4096 conv=notrunc status=none; $real_osslsigncode remove-signature -in $exe -out u.exe >/dev/null; mv u.exe $exe"
planted "a changed member of the zip" "DIFFERENT: $zip: holds another ${zip%.zip}/README.md" <<EOF
mkdir z && (cd z && cmake -E tar xf ../$zip) && echo changed >>z/${zip%.zip}/README.md
cmake -DBRENQUIL_PACKAGING_STEP=zip -DBRENQUIL_ZIP=\$PWD/$zip -DBRENQUIL_ZIP_PARENT=\$PWD/z \
  -DBRENQUIL_ZIP_TOP=${zip%.zip} -P $tools/../cmake/BrenquilPackaging.cmake
rm -r z
EOF
planted "a zip member's time" "DIFFERENT: $zip: differs in its members' order, times or modes, its ${zip%.zip}/$exe the same once its signature is removed" <<EOF
mkdir z && (cd z && cmake -E tar xf ../$zip)
SOURCE_DATE_EPOCH=1700000001 cmake -DBRENQUIL_PACKAGING_STEP=zip -DBRENQUIL_ZIP=\$PWD/$zip \
  -DBRENQUIL_ZIP_PARENT=\$PWD/z -DBRENQUIL_ZIP_TOP=${zip%.zip} -P $tools/../cmake/BrenquilPackaging.cmake
rm -r z
EOF
planted "a file not published" "DIFFERENT: brenquil-pipeline: not published" <<<"rm brenquil-pipeline"
planted "a file not rebuilt" "DIFFERENT: notes.txt: published, but not rebuilt" <<<"echo notes >notes.txt"
rm -rf "$work/planted"
cp -r "$work/signed" "$work/planted"
echo changed >>"$work/planted/brenquil-pipeline"
"$tools/compare-release.sh" "$work/planted" "$work/unsigned" >"$work/compared" &&
  fail "a file that does not match SHA256SUMS was not found"
grep -qxF "DIFFERENT: SHA256SUMS: the published files do not match their checksums" "$work/compared" ||
  fail "a file that does not match SHA256SUMS: $(cat "$work/compared")"
exit "$status"
