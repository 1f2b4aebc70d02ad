#!/bin/sh
# Starts and stops the native route server around the network tests of the
# Windows build (CTest fixture setup and cleanup).
#
#   route_server.sh start SERVER INFO_FILE [WINESERVER] [-- SERVER_ARGUMENTS...]
#   route_server.sh stop INFO_FILE
#
# start: launches SERVER in the background, waits until it has written
# INFO_FILE (at most 60 s) and returns. The server ends by itself when the
# process that ran this script (CTest) is gone, and after 30 minutes in any
# case. With WINESERVER, also starts a wine server that stays up between the
# tests' starts and ends 60 s after the last one (WINEDEBUG quiets it).
# stop: ends the server started for INFO_FILE.
set -eu

command="${1:-}"
case "$command" in
  start)
    [ $# -ge 3 ] || { echo "usage: $0 start SERVER INFO_FILE [WINESERVER] [-- ARGS...]" >&2; exit 2; }
    server="$2"
    info="$3"
    shift 3
    wineserver=""
    if [ $# -gt 0 ] && [ "$1" != "--" ]; then
      wineserver="$1"
      shift
    fi
    [ $# -gt 0 ] && shift  # the "--"
    rm -f "$info" "$info.pid"
    mkdir -p "$(dirname "$info")"
    # $PPID is CTest: the server watches it.
    "$server" "$info" --parent-pid "$PPID" --lifetime-seconds 1800 "$@" \
      </dev/null >"$info.log" 2>&1 &
    echo $! >"$info.pid"
    if [ -n "$wineserver" ]; then
      WINEDEBUG=-all "$wineserver" -p60 >/dev/null 2>&1 || true
    fi
    waited=0
    while [ ! -f "$info" ]; do
      if ! kill -0 "$(cat "$info.pid")" 2>/dev/null; then
        echo "route server failed to start:" >&2
        cat "$info.log" >&2
        exit 1
      fi
      if [ "$waited" -ge 600 ]; then
        echo "route server did not get ready within 60 s" >&2
        kill "$(cat "$info.pid")" 2>/dev/null || true
        exit 1
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
    cat "$info"
    ;;
  stop)
    [ $# -ge 2 ] || { echo "usage: $0 stop INFO_FILE" >&2; exit 2; }
    info="$2"
    if [ -f "$info.pid" ]; then
      pid="$(cat "$info.pid")"
      kill "$pid" 2>/dev/null || true
      # Up to 5 s to go, then no more waiting.
      waited=0
      while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 50 ]; do
        sleep 0.1
        waited=$((waited + 1))
      done
      if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
      rm -f "$info.pid"
    fi
    rm -f "$info" "$info.ca.pem" "$info.server.pem" "$info.untrusted.pem" "$info.expired.pem"
    ;;
  *)
    echo "usage: $0 start SERVER INFO_FILE [WINESERVER] | stop INFO_FILE" >&2
    exit 2
    ;;
esac
