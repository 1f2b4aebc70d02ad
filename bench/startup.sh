#!/usr/bin/env bash
# Start-up time of every subcommand against two references built by the same
# CMake: a plain C++ hello world with the program's compiler, flags and link
# options (iostream), and the floor of a C program that prints one line
# (puts, gcc -O2). Whole processes, interleaved round by round; median wall
# time and its ratio to each reference ("ratio1": the hello world, "ratio2":
# the C floor).
# The program measured is the build's own, or another executable: the
# release build's (tools/release.sh, which builds no benchmarks).
# Usage: bench/startup.sh [build-dir] [rounds] [program]
set -euo pipefail
build=${1:-build}
rounds=${2:-200}
exe=${3:-$build/apps/brenquil_pipeline/brenquil-pipeline}
cmds=("$build/bench/hello_world" "$build/bench/puts_floor")
for sub in dag cdc dbt drift compress syslog migrate audit demo; do
  cmds+=("$exe $sub")
done
"$build/bench/startup_interleaved" --references=2 "$rounds" "${cmds[@]}"
