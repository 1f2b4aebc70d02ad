#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 and runs each one for a while on a
# copy of its seed corpus, as many targets at once as there are processors
# (each run is one process: with a processor of its own, it makes the
# executions it would make alone).
# Usage: fuzz/run.sh [SECONDS_PER_TARGET] (default 60); fuzz/run.sh --list
# prints the targets' names.
# BRENQUIL_FUZZ_JOBS sets how many run at once, BRENQUIL_FUZZ_BUILD_JOBS the
# build's parallel jobs (both default to nproc).
# Exits non-zero when a target finds a crash, a leak, a timeout or a property
# violation, after printing the file that reproduces it.
set -euo pipefail

SECONDS_PER_TARGET="${1:-60}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FUZZ="$ROOT/fuzz"
BUILD="${BRENQUIL_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
WORK="${BRENQUIL_FUZZ_WORK_DIR:-$BUILD/runs}"
JOBS="${BRENQUIL_FUZZ_BUILD_JOBS:-$(nproc)}"
RUN_JOBS="${BRENQUIL_FUZZ_JOBS:-$(nproc)}"
TARGETS=(cli_fuzz update_metadata_fuzz version_fuzz hex_fuzz url_fuzz http_head_fuzz syslog_fuzz
         list_format_fuzz build_marker_fuzz ed25519_differential_fuzz executable_format_fuzz
         update_record_fuzz)
if [ "$SECONDS_PER_TARGET" = --list ]; then
  printf '%s\n' "${TARGETS[@]}"
  exit 0
fi

# clang 16 and its libFuzzer runtime, as tools/setup-debian.sh installs packages.
missing=()
command -v clang++-16 >/dev/null || missing+=(clang-16)
[ -d /usr/lib/llvm-16/lib/clang/16/lib/linux ] &&
  ls /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  missing+=(libclang-rt-16-dev)
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}"
fi

cmake -S "$FUZZ" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS"

if command -v llvm-symbolizer-16 >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-16)"
elif [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# fuzz TARGET: one bounded run in WORK/TARGET; its exit status goes to
# WORK/TARGET/status.
fuzz() {
  local target=$1
  local corpus="$WORK/$target/corpus" findings="$WORK/$target/findings"
  rm -rf "${WORK:?}/$target"
  mkdir -p "$corpus" "$findings"
  cp "$FUZZ/corpus/$target/"* "$corpus/" 2>/dev/null || true
  local args=("$corpus" "-max_total_time=$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048
              "-artifact_prefix=$findings/")
  [ -f "$FUZZ/dict/$target.dict" ] && args+=("-dict=$FUZZ/dict/$target.dict")
  local rc=0
  "$BUILD/$target" "${args[@]}" >"$WORK/$target/fuzz.log" 2>&1 || rc=$?
  echo "$rc" >"$WORK/$target/status"
}

mkdir -p "$WORK"
echo "== ${#TARGETS[@]} targets, ${SECONDS_PER_TARGET}s each, $RUN_JOBS at a time"
running=0
for target in "${TARGETS[@]}"; do
  if [ "$running" -ge "$RUN_JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== $target (${SECONDS_PER_TARGET}s)"
  fuzz "$target" &
  running=$((running + 1))
done
wait

status=0
summary="$WORK/summary.txt"
printf '%-28s %12s %8s  %s\n' target executions seconds result > "$summary"
for target in "${TARGETS[@]}"; do
  log="$WORK/$target/fuzz.log"
  findings="$WORK/$target/findings"
  rc=$(cat "$WORK/$target/status" 2>/dev/null || echo "unknown")
  runs="$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 \2/p' "$log" | tail -1)"
  if [ "$rc" = 0 ]; then
    result="no finding"
  else
    result="FINDING (exit $rc)"
    status=1
    echo "== $target: finding"
    tail -40 "$log"
    for file in "$findings"/*; do
      [ -e "$file" ] || continue
      echo "finding: $file"
      od -A d -c "$file" | head -20
    done
  fi
  printf '%-28s %12s %8s  %s\n' "$target" "${runs% *}" "${runs#* }" "$result" >> "$summary"
done
echo "== summary ($summary)"
cat "$summary"
exit "$status"
