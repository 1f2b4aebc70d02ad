#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (only those
# that are missing), then configures the project in Release mode and builds
# it: everything (the program, the tests and the benchmarks), or only the
# targets named with --target and what they need.
#   tools/setup-debian.sh [--target TARGET]... [CMAKE_CONFIGURE_ARGUMENT]...
# Every other argument goes to the CMake configure step, which is the same
# whatever is built, so that runs for different targets share one build
# directory in any order. BUILD_DIR picks the build directory (default:
# build); CMAKE_BUILD_PARALLEL_LEVEL, when set, the number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
configure_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --target)
      [ $# -ge 2 ] || { echo "setup-debian.sh: --target needs a target name" >&2; exit 2; }
      targets+=("$2")
      shift 2
      ;;
    --target=*)
      targets+=("${1#--target=}")
      shift
      ;;
    *)
      configure_args+=("$1")
      shift
      ;;
  esac
done

packages=(g++ cmake ninja-build pkg-config ca-certificates openssl
          libfmt-dev libasio-dev libfast-float-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev mandoc)
tools/install-packages.sh "${packages[@]}"

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENQUIL_WERROR=ON \
  "${configure_args[@]}"
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build_dir" --target "${targets[@]}"
else
  cmake --build "$build_dir"
fi
