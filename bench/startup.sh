#!/usr/bin/env bash
# Start-up time of every subcommand against a plain C++ hello world built with
# the same compiler and flags: whole processes, interleaved round by round,
# median wall time and its ratio to the hello world.
# Usage: bench/startup.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-200}
exe=$build/apps/brenquil_pipeline/brenquil-pipeline
cmds=("$build/bench/hello_world")
for sub in dag cdc dbt drift compress syslog migrate audit demo; do
  cmds+=("$exe $sub")
done
"$build/bench/startup_interleaved" "$rounds" "${cmds[@]}"
