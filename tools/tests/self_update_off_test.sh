#!/usr/bin/env bash
# A program built without the self-update (BRENQUIL_SELF_UPDATE=OFF), as the
# Debian package's, against one built with it: the same output, error text
# and exit status for every subcommand, the help, the version and command-line
# errors (measured durations aside), while it ignores BRENQUIL_UPDATE_FEED,
# opens no libcurl, holds none of the self-update's code and cannot be signed
# for a feed.
# Usage: self_update_off_test.sh WITH_UPDATE_EXE WITHOUT_UPDATE_EXE
#   (the CTest build's two variants, or tools/check-release.sh's released
#   executable and installed Debian package)
set -euo pipefail
with=$1 without=$2
source "$(dirname "$0")/common.sh"

# A feed on the loopback interface: the program with the self-update checks
# it and fails (nothing serves it), the other must not even try.
feed=http://127.0.0.1:9/latest.json

# run NAME EXE ENV|ARGS: the program's standard output, standard error and
# status in $work/NAME.{out,err,status}, with only PATH, HOME, the update
# state folder's place ($work/state-NAME) and ENV set. The program with the
# self-update checks its feed at every run (BRENQUIL_UPDATE_INTERVAL=0).
run() {
  local env_part=${3%%|*} env_vars args
  read -r -a env_vars <<<"$env_part"
  read -r -a args <<<"${3#*|}"
  local status=0
  env -i PATH="$PATH" HOME="${HOME:-/root}" XDG_STATE_HOME="$work/state-$1" \
    BRENQUIL_UPDATE_INTERVAL=0 "${env_vars[@]}" "$2" "${args[@]}" \
    >"$work/$1.out" 2>"$work/$1.err" || status=$?
  echo "$status" >"$work/$1.status"
}
normalise() {
  sed -E 's/(Execution Duration: |Execution Speed: |models in |Throughput: )[0-9]+(\.[0-9]+)?/\1<N>/g' "$1"
}

# The same text with colours or without, for every command line: the program
# with the self-update told to check no feed (an empty variable; it may have
# one built in), the one without given a feed.
cases=(
  "|" "|demo" "|dag" "|cdc" "|dbt" "|drift" "|compress" "|compress -b x -s 1" "|syslog"
  "|migrate" "|audit" "CLICOLOR_FORCE=1|demo" "CLICOLOR_FORCE=1|compress -s 1e3 --bucket=logs"
  "|help" "|--help" "|help compress" "|-V" "|--version" "|nope" "|compress -s abc" "|dag extra"
)
for entry in "${cases[@]}"; do
  run with "$with" "BRENQUIL_UPDATE_FEED= ${entry}"
  run without "$without" "BRENQUIL_UPDATE_FEED=$feed ${entry}"
  for part in out err status; do
    cmp -s <(normalise "$work/with.$part") <(normalise "$work/without.$part") ||
      fail "[$entry] std$part differs: $(diff <(normalise "$work/with.$part") \
        <(normalise "$work/without.$part") | head -n 10)"
  done
done

# The feed: the program with the self-update checks it (one failure line),
# the one without does not, and opens no libcurl to do so.
run with "$with" "BRENQUIL_UPDATE_FEED=$feed|cdc"
[[ $(cat "$work/with.err") == "[OTA UPDATER] Update check failed: "* ]] &&
  [ "$(wc -l <"$work/with.err")" -eq 1 ] ||
  fail "the program with the self-update did not check the feed: $(cat "$work/with.err")"
run without "$without" "BRENQUIL_UPDATE_FEED=$feed|cdc"
[ ! -s "$work/without.err" ] || fail "the feed was checked: $(cat "$work/without.err")"
# The dynamic loader names every library it loads, libcurl at the first
# request of the one with the self-update (whether it is installed or not).
run with "$with" "BRENQUIL_UPDATE_FEED=$feed LD_DEBUG=files|cdc"
grep -q 'file=libcurl' "$work/with.err" || fail "no libcurl seen loaded: the check below proves nothing"
run without "$without" "BRENQUIL_UPDATE_FEED=$feed LD_DEBUG=files|cdc"
grep 'file=libcurl' "$work/without.err" >&2 && fail "the program without the self-update opened libcurl"

# No update state either: no folder, record, lock, log or agent.
[ -d "$work/state-with/brenquil-pipeline" ] ||
  fail "the program with the self-update kept no update state: the check below proves nothing"
[ ! -e "$work/state-without" ] || fail "the program without the self-update made $work/state-without"

# None of the self-update's code: no line it prints and no build-version
# marker, so the program cannot be announced (an installation updating to it
# would never update again).
grep -q -a -F '[OTA UPDATER]' "$with" || fail "no self-update text in $with: the check below proves nothing"
grep -q -a -F '[OTA UPDATER]' "$without" && fail "self-update code in $without"
expected="$tools/sign-update.sh: $without declares 0 build versions (exactly one marker expected); not signed"
if "$tools/sign-update.sh" "$work/key.pem" 1.0.0 https://example.invalid/b "$without" \
  "$work/latest.json" >/dev/null 2>"$work/sign.err"; then
  fail "the program without the self-update was signed"
elif [ "$(cat "$work/sign.err")" != "$expected" ]; then
  fail "signing it: expected '$expected', got '$(cat "$work/sign.err")'"
fi
[ ! -e "$work/latest.json" ] || fail "a feed was written for the program without the self-update"
exit "$status"
