# Shared start of the tool tests, sourced after `set -euo pipefail`: `tools`
# (the tools folder), `work` (a temporary folder removed at exit) holding a
# throwaway signing key `$work/key.pem`, and `fail`, which records a failure
# in `status` and lets the test go on.
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tools/update-keygen.sh" "$work/key.pem" >/dev/null
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
