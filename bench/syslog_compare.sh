#!/usr/bin/env bash
# Syslog sniffing on one file, in one run:
# 1. whole process: syslog_sniff_file against mawk computing the same three
#    counts with the same split rule (the level is field 2 only when the line
#    has at least four space-separated fields), timed by hyperfine;
# 2. the sniff_lines pass against a split pass that allocates nothing.
# The sniffer keeps about 3 GB of lines and entries. On the benchmark machine
# (a paravirtualised guest) every 4 KiB page fault and TLB miss is very
# costly and transparent huge pages are opt-in (madvise), so the program also
# runs with glibc's malloc asked to use them (GLIBC_TUNABLES, no code change);
# both variants are timed.
# Usage: bench/syslog_compare.sh [BUILD_DIR] [LOG_FILE]
#   (defaults: build, /tmp/syslog_10m.log; the file is generated when missing)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-build}
log=${2:-/tmp/syslog_10m.log}
prog="$build_dir/bench/syslog_sniff_file"
[[ -x $prog ]] || { echo "missing $prog; build the target syslog_sniff_file" >&2; exit 1; }
[[ -f $log ]] || python3 "$here/syslog_gen.py" "$log"

awk_prog='{ n++; if (NF >= 4) { if ($2 == "ERROR") e++; else if ($2 == "WARN") w++ } }
END { printf "lines %d errors %d warnings %d\n", n, e, w }'

thp=GLIBC_TUNABLES=glibc.malloc.hugetlb=1

echo "== counts"
mawk -F'[ ]' "$awk_prog" "$log"
"$prog" "$log" --reference
echo "-- with $thp"
env "$thp" "$prog" "$log" --reference
env "$thp" "$prog" "$log" --reference

echo "== whole process"
json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine --warmup 1 --runs 3 --export-json "$json" \
  -n syslog_sniff_file "$prog $log" \
  -n syslog_sniff_file_thp "env $thp $prog $log" \
  -n mawk "mawk -F'[ ]' '$awk_prog' $log"
python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
m = r["mawk"]
for name in ("syslog_sniff_file", "syslog_sniff_file_thp"):
    x = r[name]
    print(f"mawk / {name}: {m['mean'] / x['mean']:.2f} (wall), "
          f"{(m['user'] + m['system']) / (x['user'] + x['system']):.2f} (cpu)")
PY
