#!/usr/bin/env bash
# Builds the Linux program (whose loopback test server and output serve as
# references) and the Windows program, then runs the Windows tests under wine.
# Installs what is missing. One wineserver stays up for the whole run, so that
# wine starts once rather than once per test executable. The tests run as
# many at once as there are processors (CTEST_JOBS overrides).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${LINUX_BUILD_DIR:-build} tools/setup-debian.sh
linux_build=$(cd "${LINUX_BUILD_DIR:-build}" && pwd)
windows_build=${BUILD_DIR:-build-win}
BUILD_DIR=$windows_build tools/build-windows.sh -DBRENQUIL_NATIVE_TEST_TOOLS_DIR="$linux_build"

export WINEDEBUG=-all
# A persistent wineserver for the run; one already running serves as well,
# and is left running afterwards.
if wineserver -p 2>/dev/null; then
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
fi
wineboot -i >/dev/null 2>&1 || true
ctest --test-dir "$windows_build" --output-on-failure -j "${CTEST_JOBS:-$(nproc)}"
