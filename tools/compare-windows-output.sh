#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under wine) with the same
# command lines and environments, and fails on any difference in standard
# output, standard error or exit status. Measured durations and rates differ
# from run to run and are replaced by <N> first.
#   tools/compare-windows-output.sh LINUX_EXE WINDOWS_EXE
set -uo pipefail
linux_exe=$1
windows_exe=$2
wine=${WINE:-wine}
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

normalise() {
  sed -E 's/(Execution Duration: |Execution Speed: |models in |Throughput: )[0-9]+(\.[0-9]+)?/\1<N>/g' "$1"
}

# Each case: the environment (empty, or VAR=value pairs) and the arguments.
cases=(
  "|demo" "|" "|dag" "|cdc" "|dbt" "|drift" "|compress" "|compress -b x -s 1" "|syslog" "|migrate" "|audit"
  "CLICOLOR_FORCE=1|demo" "CLICOLOR_FORCE=1|dag" "CLICOLOR_FORCE=1|cdc" "CLICOLOR_FORCE=1|dbt"
  "CLICOLOR_FORCE=1|drift" "CLICOLOR_FORCE=1|compress -b x -s 1" "CLICOLOR_FORCE=1|syslog"
  "CLICOLOR_FORCE=1|migrate" "CLICOLOR_FORCE=1|audit"
  "NO_COLOR=1|dag" "CLICOLOR=0|cdc"
  "|help" "|--help" "|-h" "|help compress" "|compress --help" "|-V" "|--version" "|help help"
  "|DAG" "|nope" "|dga" "|compress -s abc" "|compress --bucket" "|compress -x" "|dag extra"
  "|compress -s -inf" "|compress -s 1e3 --bucket=logs" "|-- dag" "|help nope"
)

failures=0
for entry in "${cases[@]}"; do
  env_part=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  read -r -a env_vars <<<"$env_part"
  env -i PATH="$PATH" HOME="${HOME:-/root}" "${env_vars[@]}" "$linux_exe" "${args[@]}" \
    >"$work/l.out" 2>"$work/l.err"
  linux_status=$?
  env -i PATH="$PATH" HOME="${HOME:-/root}" WINEDEBUG=-all ${WINEPREFIX:+WINEPREFIX=$WINEPREFIX} \
    "${env_vars[@]}" "$wine" "$windows_exe" "${args[@]}" >"$work/w.out" 2>"$work/w.err"
  windows_status=$?
  label="[${env_part}] ${args[*]:-(no arguments)}"
  if [[ $linux_status != "$windows_status" ]]; then
    echo "DIFFERENT STATUS $label: linux $linux_status, windows $windows_status"
    failures=$((failures + 1))
  fi
  for stream in out err; do
    if ! cmp -s <(normalise "$work/l.$stream") <(normalise "$work/w.$stream"); then
      echo "DIFFERENT STD${stream^^} $label:"
      diff <(normalise "$work/l.$stream") <(normalise "$work/w.$stream") | head -20
      failures=$((failures + 1))
    fi
  done
done

echo "${#cases[@]} command lines compared, $failures differences"
((failures == 0))
