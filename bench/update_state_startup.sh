#!/usr/bin/env bash
# Start-up of a run whose feed was checked within the interval (the update
# record answers, no request is sent) against the same run without a feed,
# and against a run that asks the feed every time (BRENQUIL_UPDATE_INTERVAL=0).
# The feed is a loopback server announcing the running version (nothing
# newer), so no run downloads anything. Every command goes through env(1),
# the run without a feed too, so that all pay the same extra exec.
# Usage: bench/update_state_startup.sh [build-dir] [rounds] [subcommand]
set -euo pipefail
build=${1:-build}
rounds=${2:-300}
sub=${3:-dag}
exe=$(cd "$(dirname "$build/apps/brenquil_pipeline/brenquil-pipeline")" && pwd)/brenquil-pipeline
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

printf '{"version_available":"0.1.0","download_url":"https://example.invalid/b","sha256":"00"}' \
  >"$work/feed.json"
python3 -m http.server --bind 127.0.0.1 --directory "$work" 0 >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "feed server did not start" >&2; exit 1; }
feed=http://127.0.0.1:$port/feed.json
state="XDG_STATE_HOME=$work/state HOME=$work"

# The first run fetches the feed and writes the record.
env $state BRENQUIL_UPDATE_FEED="$feed" "$exe" "$sub" >/dev/null
"$build/bench/startup_interleaved" "$rounds" \
  "/usr/bin/env $state $exe $sub" \
  "/usr/bin/env $state BRENQUIL_UPDATE_FEED=$feed $exe $sub" \
  "/usr/bin/env $state BRENQUIL_UPDATE_FEED=$feed BRENQUIL_UPDATE_INTERVAL=0 $exe $sub"
