#!/usr/bin/env bash
# CI: the release packages. Builds them as tools/release.sh does, the
# Windows zip too, announced with a throwaway update key and the Windows
# executable signed with a throwaway Authenticode certificate, both made here;
# installs the Debian package, runs the program from PATH, checks that
# this program does not update itself where the released executable does
# (tools/tests/self_update_off_test.sh), removes it and checks the package
# with lintian (errors fail, warnings are shown); checks the signature with
# osslsigncode against that certificate and the winget and Scoop manifests
# (tools/tests/package_manifests_test.sh); then builds again, without key or
# certificate, from a copy of the tree at another path, into another folder,
# minutes later, and fails unless the executables and packages are the same
# bytes, the signed executable once its signature is removed
# (tools/compare-release.sh). Run as root from anywhere. OSSLSIGNCODE names
# another osslsigncode than the one installed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build's own packages come from tools/setup-debian.sh, which CI runs
# first; these are the packaging tools (CPack's Debian generator uses
# dpkg-shlibdeps and file), the Windows cross toolchain (whose CMake
# toolchain file wants wine, which runs the cross build's tests) and
# osslsigncode for the Authenticode signature.
tools/install-packages.sh dpkg-dev file lintian g++-mingw-w64-x86-64-posix wine wine64 osslsigncode
osslsigncode=${OSSLSIGNCODE:-osslsigncode}

version=$(sed -n 's/^set(BRENQUIL_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export RELEASE_WINDOWS=on RELEASE_ALLOW_DIRTY=1
work=$(mktemp -d /tmp/brenquil-release-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Throwaway keys: the update key (not the one the build trusts, hence
# RELEASE_KEY_ROTATION) and a code-signing certificate with its PFX, whose
# password is in a file.
base=https://downloads.example.invalid/brenquil
tools/update-keygen.sh "$work/update-key.pem" >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/signer.key" -out "$work/signer.pem" \
  -days 2 -subj "/CN=brenquil-pipeline throwaway signer" -addext extendedKeyUsage=codeSigning 2>/dev/null
openssl rand -hex 16 >"$work/password"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -out "$work/signer.pfx" \
  -passout "file:$work/password"

echo "== Release packages ($version, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH), signed and announced"
RELEASE_BUILD_DIR=$work/a/build RELEASE_KEY_ROTATION=1 BRENQUIL_AUTHENTICODE_PFX=$work/signer.pfx \
  BRENQUIL_AUTHENTICODE_PASSWORD_FILE=$work/password \
  tools/release.sh "$version" "$work/update-key.pem" "$work/a/out" "$base"
deb=$(ls "$work"/a/out/*.deb)

echo "== Installed from the Debian package"
dpkg -i "$deb"
trap 'dpkg -r brenquil-pipeline >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
[ "$(command -v brenquil-pipeline)" = /usr/bin/brenquil-pipeline ] ||
  { echo "brenquil-pipeline is not /usr/bin/brenquil-pipeline on PATH" >&2; exit 1; }
(cd / && brenquil-pipeline demo >/dev/null)

echo "== The Debian package's program does not update itself; the released executable does"
tools/tests/self_update_off_test.sh "$work/a/out/brenquil-pipeline" /usr/bin/brenquil-pipeline
dpkg --verify brenquil-pipeline ||
  { echo "the installed files differ from the Debian package's" >&2; exit 1; }
dpkg -r brenquil-pipeline
! dpkg-query -W -f='${Status}\n' brenquil-pipeline 2>/dev/null | grep -q 'ok installed' ||
  { echo "brenquil-pipeline is still installed" >&2; exit 1; }

echo "== lintian"
# lintian refuses to run as root without this.
lintian --allow-root --fail-on error --tag-display-limit 0 "$deb"

echo "== Authenticode signature, against the throwaway certificate"
"$osslsigncode" verify -in "$work/a/out/brenquil-pipeline.exe" -CAfile "$work/signer.pem" \
  >"$work/verify" 2>&1 || { cat "$work/verify" >&2; exit 1; }
grep -x 'Signature verification: ok\|Succeeded' "$work/verify"

echo "== winget and Scoop manifests"
tools/tests/package_manifests_test.sh "$work/a/out" "$version" "$base"

echo "== Reproducible: a second build elsewhere"
# Tracked and new files, as the first build saw them, at a path of another length.
copy=$work/another/checkout-at-a-longer-path
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard |
  (while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
  xargs -0 cp --parents -t "$copy"
RELEASE_BUILD_DIR=$work/b/build-elsewhere "$copy/tools/release.sh" "$version" - "$work/b/out"
if ! tools/compare-release.sh "$work/a/out" "$work/b/out"; then
  echo "the two builds differ" >&2
  exit 1
fi
echo "The two builds are the same bytes (the Windows executable once its signature is removed)."
