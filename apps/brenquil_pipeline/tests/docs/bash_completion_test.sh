#!/usr/bin/env bash
# Drives the bash completion as bash does: COMP_WORDS and COMP_CWORD set, the
# completion function called, COMPREPLY compared.
#   bash_completion_test.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1" || { echo "FAIL: cannot source $1" >&2; exit 1; }

function_name=$(complete -p brenquil-pipeline 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[[ -n $function_name ]] || { echo "FAIL: no completion registered for brenquil-pipeline" >&2; exit 1; }

failures=0
# complete EXPECTED WORD...: the words of the line, the last one at the cursor.
check() {
  local expected=$1
  shift
  COMP_WORDS=(brenquil-pipeline "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function_name"
  local got="${COMPREPLY[*]}"
  if [[ $got != "$expected" ]]; then
    echo "FAIL: [${COMP_WORDS[*]:1}] completes to [$got], expected [$expected]" >&2
    failures=$((failures + 1))
  fi
}

all='demo dag cdc dbt drift compress syslog migrate audit help'
compress_options='-b --bucket -s --size-gb -h --help'

check "$all" ''
check 'compress' co
check 'demo dag dbt drift' d
check '' x
check '-h --help -V --version' -
check '--help --version' --
check "$all" help ''
check 'demo dag dbt drift' help d
check 'help' help he
check '' help dag ''
check '-h --help' help -
check "$compress_options" compress -
check '--bucket --size-gb --help' compress --
check '--size-gb' compress --s
check '' compress ''
# Option values are left to the user, whatever they start with.
check '' compress -b ''
check '' compress --bucket -
check '' compress -s ''
check '' compress --size-gb -
check "$compress_options" compress -b lake -
check '' compress -b lake ''
check '-h --help' dag -
check '' dag ''
check '' dag -b ''
# Global flags come before the subcommand only.
check '' -V dag ''

if ((failures > 0)); then
  exit 1
fi
echo "bash completion checks passed"
