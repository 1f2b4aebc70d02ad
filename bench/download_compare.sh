#!/usr/bin/env bash
# Update download over loopback: download_and_verify (download_bench fetch)
# against `curl -s -o /dev/null` of the same URL, 150 MB with a declared
# length and 150 MB chunked; then the peak memory of one download.
# For context it also times curl writing into a tmpfs file, which pays the
# same page zeroing as our in-memory buffer.
# Usage: bench/download_compare.sh [build-dir]
set -euo pipefail
build=${1:-build}
bench=$build/bench/download_bench
size=157286400

for mode in length chunked; do
  coproc SERVER { "$bench" serve "$size" $([ "$mode" = chunked ] && echo chunked); }
  read -r url sha sig key <&"${SERVER[0]}"
  echo "== $mode: $url"
  hyperfine -N --warmup 2 --runs 10 \
    "curl -s -o /dev/null $url" \
    "curl -s -o /dev/shm/download_compare.bin $url" \
    "$bench fetch $url $sha $sig $key"
  "$bench" fetch "$url" "$sha" "$sig" "$key" >/dev/null
  /usr/bin/time -f "max RSS %M KiB (whole process)" "$bench" fetch "$url" "$sha" "$sig" "$key" >/dev/null
  rm -f /dev/shm/download_compare.bin
  exec {SERVER[1]}>&-
  wait "$SERVER_PID"
done
