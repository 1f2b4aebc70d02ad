#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (only those
# that are missing), then configures and builds the project in Release mode.
# Extra arguments go to the CMake configure step. BUILD_DIR picks the build
# directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config ca-certificates openssl
          libfmt-dev libasio-dev libfast-float-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev mandoc)
tools/install-packages.sh "${packages[@]}"

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENQUIL_WERROR=ON "$@"
cmake --build "$build_dir"
