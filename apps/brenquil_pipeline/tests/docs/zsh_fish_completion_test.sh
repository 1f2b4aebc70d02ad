#!/usr/bin/env bash
# The zsh and fish completions under the shells themselves, where installed
# (exit status 77, skipped, when neither is).
#   zsh_fish_completion_test.sh ZSH_COMPLETION FISH_COMPLETION
# zsh: the function parses, and compinit registers it for the program both
# from a directory of $fpath and when the file is sourced. fish: completions
# asked of fish itself with `complete -C`.
set -uo pipefail
zsh_file=$1 fish_file=$2
failures=0
ran=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if command -v zsh >/dev/null; then
  ran=1
  zsh -n "$zsh_file" || fail "zsh cannot parse $zsh_file"
  mkdir "$work/functions"
  cp "$zsh_file" "$work/functions/_brenquil-pipeline"
  registered=$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit
                          compinit -u -d "$2/dump"; print -r -- ${_comps[brenquil-pipeline]}' \
                 zsh "$work/functions" "$work")
  [[ $registered == _brenquil-pipeline ]] || fail "compinit from \$fpath registers [$registered]"
  registered=$(zsh -f -c 'autoload -Uz compinit; compinit -u -d "$2/dump2"; source "$1"
                          print -r -- ${_comps[brenquil-pipeline]}' zsh "$zsh_file" "$work")
  [[ $registered == _brenquil-pipeline ]] || fail "sourcing registers [$registered]"
else
  echo "zsh is not installed: skipped"
fi

if command -v fish >/dev/null; then
  ran=1
  fish --no-config -n "$fish_file" || fail "fish cannot parse $fish_file"
  all=$'demo\ndag\ncdc\ndbt\ndrift\ncompress\nsyslog\nmigrate\naudit\nhelp'
  # check EXPECTED LINE: the candidates fish offers at the end of LINE, one per
  # line in the order fish sorts them, descriptions dropped.
  check() {
    local expected=$1 line=$2 got
    got=$(fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$fish_file" "$line" |
            cut -f1 | LC_ALL=C sort)
    expected=$(LC_ALL=C sort <<<"$expected")
    [[ $got == "$expected" ]] ||
      fail "fish completes [$line] to [${got//$'\n'/ }], expected [${expected//$'\n'/ }]"
  }
  check "$all" 'brenquil-pipeline '
  check 'compress' 'brenquil-pipeline co'
  check $'-h\n--help\n-V\n--version' 'brenquil-pipeline -'
  check "$all" 'brenquil-pipeline help '
  check $'dag\ndbt\ndrift\ndemo' 'brenquil-pipeline help d'
  check '' 'brenquil-pipeline help dag '
  check $'-b\n--bucket\n-s\n--size-gb\n-h\n--help' 'brenquil-pipeline compress -'
  check $'-b\n--bucket\n-s\n--size-gb\n-h\n--help' 'brenquil-pipeline compress -b lake -'
  check $'-h\n--help' 'brenquil-pipeline dag -'
  check '' 'brenquil-pipeline dag '
  # The descriptions come along.
  described=$(fish --no-config -c 'source $argv[1]; complete -C "brenquil-pipeline compress --b"' \
                "$fish_file")
  [[ $described == $'--bucket\tBUCKET (default: production-datalake)' ]] ||
    fail "fish describes --bucket as [$described]"
else
  echo "fish is not installed: skipped"
fi

((ran)) || exit 77
((failures == 0)) || exit 1
echo "zsh and fish completion checks passed"
