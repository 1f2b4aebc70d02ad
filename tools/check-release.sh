#!/usr/bin/env bash
# CI: the release packages. Builds them as tools/release.sh does (without a
# key), installs the Debian package, runs the program from PATH, checks that
# this program does not update itself where the released executable does
# (tools/tests/self_update_off_test.sh), removes it and checks the package
# with lintian (errors fail, warnings are shown); then builds again from a
# copy of the tree at another path, into another folder, minutes later, and
# fails unless the executables and packages are the same bytes. Run as root
# from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build's own packages come from tools/setup-debian.sh, which CI runs
# first; these are the packaging tools (CPack's Debian generator uses
# dpkg-shlibdeps and file).
tools/install-packages.sh dpkg-dev file lintian

version=$(sed -n 's/^set(BRENQUIL_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export RELEASE_WINDOWS=off RELEASE_ALLOW_DIRTY=1
work=$(mktemp -d /tmp/brenquil-release-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== Release packages ($version, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
RELEASE_BUILD_DIR=$work/a/build tools/release.sh "$version" - "$work/a/out"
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

echo "== Reproducible: a second build elsewhere"
# Tracked and new files, as the first build saw them, at a path of another length.
copy=$work/another/checkout-at-a-longer-path
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard |
  (while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
  xargs -0 cp --parents -t "$copy"
RELEASE_BUILD_DIR=$work/b/build-elsewhere "$copy/tools/release.sh" "$version" - "$work/b/out"
if ! diff "$work/a/out/SHA256SUMS" "$work/b/out/SHA256SUMS"; then
  echo "the two builds differ" >&2
  exit 1
fi
echo "The two builds are the same bytes."
