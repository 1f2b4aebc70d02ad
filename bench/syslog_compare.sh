#!/usr/bin/env bash
# Syslog sniffing on one file, in one run:
# 1. the sniff_lines pass against a split pass that allocates nothing
#    (syslog_sniff_file --reference, RUNS times per variant);
# 2. whole process: syslog_sniff_file against mawk computing the same three
#    counts with the same split rule (the level is field 2 only when the line
#    has at least four space-separated fields), timed by hyperfine (wall
#    clock) and by an interleaved loop that takes each run's processor time
#    (user + system) from the kernel.
# The sniffer's report owns about 1 GB for 10 million lines, on large pages
# where the system offers them. The machine is shared: the load average is
# printed, and the best run of each side is reported beside the mean or
# median.
# Usage: bench/syslog_compare.sh [BUILD_DIR] [LOG_FILE] [RUNS]
#   (defaults: build, /tmp/syslog_10m.log, 5; the file is generated when missing)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-build}
log=${2:-/tmp/syslog_10m.log}
runs=${3:-5}
prog="$build_dir/bench/syslog_sniff_file"
[[ -x $prog ]] || { echo "missing $prog; build the target syslog_sniff_file" >&2; exit 1; }
[[ -f $log ]] || python3 "$here/syslog_gen.py" "$log"

awk_prog='{ n++; if (NF >= 4) { if ($2 == "ERROR") e++; else if ($2 == "WARN") w++ } }
END { printf "lines %d errors %d warnings %d\n", n, e, w }'

echo "== load: $(uptime)"
echo "== counts"
mawk -F'[ ]' "$awk_prog" "$log"

echo "== sniff_lines pass against the non-allocating split, $runs runs"
best=""
for _ in $(seq "$runs"); do
  out=$("$prog" "$log" --reference)
  echo "$out"
  ratio=$(awk '/^sniff_lines \/ reference:/ { print $6 }' <<<"$out")
  if [[ -z $best ]] || awk -v a="$ratio" -v b="$best" 'BEGIN { exit !(a < b) }'; then
    best=$ratio
  fi
done
echo "== best sniff_lines / reference (cpu): $best"

echo "== whole process (hyperfine, wall clock); load: $(uptime)"
json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
  -n syslog_sniff_file "$prog $log" \
  -n mawk "mawk -F'[ ]' '$awk_prog' $log"
python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
m = r["mawk"]
for name in ("syslog_sniff_file",):
    x = r[name]
    print(f"mawk / {name}: {m['mean'] / x['mean']:.2f} (mean wall), "
          f"{m['min'] / x['min']:.2f} (best wall), "
          f"{(m['user'] + m['system']) / (x['user'] + x['system']):.2f} (mean cpu)")
PY

echo "== whole process (interleaved, processor time per run); load: $(uptime)"
python3 - "$runs" "$prog" "$log" "$awk_prog" <<'PY'
import os, statistics, subprocess, sys, time
runs, prog, log, awk_prog = int(sys.argv[1]), *sys.argv[2:]
commands = {
    "syslog_sniff_file": ([prog, log], None),
    "mawk": (["mawk", "-F[ ]", awk_prog, log], None),
}
times = {name: [] for name in commands}
for _ in range(runs):
    for name, (argv, env) in commands.items():
        start = time.monotonic()
        child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        if status != 0:
            sys.exit(f"{name} failed: {status}")
        times[name].append((wall, usage.ru_utime + usage.ru_stime))
for name, t in times.items():
    walls, cpus = [w for w, _ in t], [c for _, c in t]
    print(f"{name}: wall best {min(walls):.3f} s median {statistics.median(walls):.3f} s; "
          f"cpu best {min(cpus):.3f} s median {statistics.median(cpus):.3f} s")
m = times["mawk"]
for name in ("syslog_sniff_file",):
    x = times[name]
    print(f"mawk / {name}: "
          f"{min(w for w, _ in m) / min(w for w, _ in x):.2f} (best wall), "
          f"{min(c for _, c in m) / min(c for _, c in x):.2f} (best cpu), "
          f"{statistics.median(c for _, c in m) / statistics.median(c for _, c in x):.2f} "
          f"(median cpu)")
PY
