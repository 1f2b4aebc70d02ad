#!/usr/bin/env bash
# Start-up time of every subcommand against a plain C++ hello world built with
# the same compiler and flags, measured interleaved in one hyperfine run.
# Usage: bench/startup.sh [build-dir]   (needs hyperfine)
set -euo pipefail
build=${1:-build}
exe=$build/apps/brenquil_pipeline/brenquil-pipeline
hello=$build/bench/hello_world
cmds=("$hello")
for sub in dag cdc dbt drift compress syslog migrate audit demo; do
  cmds+=("$exe $sub")
done
hyperfine -N --warmup 10 -r "${RUNS:-200}" --export-json "${OUT:-/tmp/startup.json}" "${cmds[@]}" >/dev/null
python3 - "${OUT:-/tmp/startup.json}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
print(f"{'command':<40} {'median ms':>10} {'x hello':>8}")
for r in results:
    print(f"{r['command']:<40} {r['median']*1e3:>10.3f} {r['median']/base:>8.2f}")
PY
