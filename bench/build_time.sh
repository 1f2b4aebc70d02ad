#!/usr/bin/env bash
# A fresh build of everything the README's test command builds, for two
# commits, in one run: each commit is cloned into a folder of its own under
# /tmp, then its own `tools/setup-debian.sh` (the README's test command
# without the tests: configure in Release mode with warnings as errors, build
# everything) runs under /usr/bin/time with the same job count. Prints the
# wall time and the processor time (user + sys of every compiler and linker)
# of each build and the ratios new/old.
#   bench/build_time.sh OLD NEW        e.g. bench/build_time.sh e84fa59 HEAD
# JOBS=N sets the parallel jobs of both builds (default: nproc); ROUNDS=N
# builds each commit N times, alternating which goes first (default 1). The
# clones and their build folders are removed afterwards.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: bench/build_time.sh OLD_COMMIT NEW_COMMIT" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
old=$(git -C "$repo" rev-parse --verify "$1^{commit}")
new=$(git -C "$repo" rev-parse --verify "$2^{commit}")
jobs=${JOBS:-$(nproc)}
rounds=${ROUNDS:-1}

work=$(mktemp -d /tmp/brenquil-build-time.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Both folders have names of one length, so that the paths the compilers see
# are alike.
for label in old new; do
  commit=$old
  [ "$label" = new ] && commit=$new
  git clone -q --shared --no-checkout "$repo" "$work/$label"
  git -C "$work/$label" checkout -q --detach "$commit"
done

# build LABEL ROUND: one fresh build; appends "LABEL wall user sys" to the
# results and keeps its log.
build() {
  local label=$1 round=$2
  local log=$work/$label-$round.log
  rm -rf "$work/$label/build"
  echo "== $label ($(git -C "$work/$label" log -1 --format='%h %s' | cut -c1-60)), round $round"
  if ! (cd "$work/$label" &&
        CMAKE_BUILD_PARALLEL_LEVEL=$jobs BUILD_DIR=build \
          /usr/bin/time -f '%e %U %S' -o "$work/time" tools/setup-debian.sh) >"$log" 2>&1; then
    tail -30 "$log"
    echo "the build of $label failed" >&2
    exit 1
  fi
  local objects
  objects=$(ninja -C "$work/$label/build" -t targets all | grep -c '\.o: ' || true)
  read -r wall user sys <"$work/time"
  echo "$label $wall $user $sys $objects" >>"$work/results"
  awk -v w="$wall" -v u="$user" -v s="$sys" -v o="$objects" 'BEGIN {
    printf "   wall %8.1f s   processor %8.1f s (user %.1f + sys %.1f)   %d objects\n", w, u + s, u, s, o
  }'
}

: >"$work/results"
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    build old "$round"; build new "$round"
  else
    build new "$round"; build old "$round"
  fi
done

echo "== $rounds round(s), $jobs jobs, $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v old="${old:0:7}" -v new="${new:0:7}" '
  { n[$1]++; wall[$1] += $2; cpu[$1] += $3 + $4 }
  END {
    printf "%-5s %-9s %12s %16s\n", "", "commit", "wall (s)", "processor (s)"
    printf "%-5s %-9s %12.1f %16.1f\n", "old", old, wall["old"] / n["old"], cpu["old"] / n["old"]
    printf "%-5s %-9s %12.1f %16.1f\n", "new", new, wall["new"] / n["new"], cpu["new"] / n["new"]
    printf "%-5s %-9s %12.2f %16.2f\n", "ratio", "new/old", wall["new"] / wall["old"],
           cpu["new"] / cpu["old"]
  }' "$work/results"
