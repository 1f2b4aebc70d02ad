#!/usr/bin/env bash
# Compares the project's SHA-256 over a 1 GiB buffer with `openssl speed` on
# 16 KiB blocks, in the same run, and prints the ratios (ours / openssl): by
# processor time (openssl's default divisor) and by wall clock (-elapsed).
# Usage: bench/sha256_compare.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build_dir=${1:-build}
prog="$build_dir/bench/sha256_throughput"
[[ -x $prog ]] || { echo "missing $prog; build the target sha256_throughput" >&2; exit 1; }

speed() {  # prints openssl's figure in 1000s of bytes per second
  openssl speed "$@" -evp sha256 -bytes 16384 -seconds 3 2>/dev/null |
    awk '/^sha256/ { v = $NF; sub(/k$/, "", v); print v }'
}

ours_out=$("$prog" 3)
echo "$ours_out"
ours_cpu=$(awk '/^cpu:/ { sub(/k$/, "", $2); print $2 }' <<<"$ours_out")
ours_wall=$(awk '/^wall:/ { sub(/k$/, "", $2); print $2 }' <<<"$ours_out")
ossl_cpu=$(speed)
ossl_wall=$(speed -elapsed)
echo "openssl speed -evp sha256 -bytes 16384: ${ossl_cpu}k bytes/s (cpu), ${ossl_wall}k bytes/s (-elapsed)"
awk -v a="$ours_cpu" -v b="$ossl_cpu" -v c="$ours_wall" -v d="$ossl_wall" \
  'BEGIN { printf "ratio ours / openssl: %.3f (cpu), %.3f (wall)\n", a / b, c / d }'
