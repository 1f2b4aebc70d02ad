#!/usr/bin/env bash
# Cross-builds the Windows x86-64 program with Debian's mingw-w64 toolchain:
# installs the packages that are missing, then configures and builds in
# Release mode into BUILD_DIR (default: build-win). Extra arguments go to the
# CMake configure step. The program is BUILD_DIR/apps/brenquil_pipeline/brenquil-pipeline.exe.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest
          libfmt-dev libasio-dev libfast-float-dev nlohmann-json3-dev ca-certificates)
tools/install-packages.sh "${packages[@]}"

build_dir=${BUILD_DIR:-build-win}
cmake -S . -B "$build_dir" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBRENQUIL_WERROR=ON "$@"
cmake --build "$build_dir"
