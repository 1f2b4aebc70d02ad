#!/usr/bin/env bash
# The manual page passes mandoc's checks and renders with man.
#   man_page_test.sh DOCGEN PAGE
# PAGE is the page of the build (dated only when SOURCE_DATE_EPOCH was set):
# mandoc may find nothing worse than a warning in it. A page dated through
# SOURCE_DATE_EPOCH must draw no warning at all and carry that date.
set -euo pipefail
docgen=$1 page=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

command -v mandoc >/dev/null || { echo "mandoc is missing (Debian package mandoc)" >&2; exit 1; }

lint=$(mandoc -T lint -W error "$page" 2>&1) || true
[[ -z $lint ]] || fail "mandoc finds errors in $page:"$'\n'"$lint"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 2001-09-09 01:46:40 UTC.
SOURCE_DATE_EPOCH=1000000000 "$docgen" man "$work/dated.1"
lint=$(mandoc -T lint -W warning "$work/dated.1" 2>&1) || true
[[ -z $lint ]] || fail "mandoc warns about the dated page:"$'\n'"$lint"
title=$(grep -m1 '^\.TH ' "$work/dated.1")
[[ $title == '.TH BRENQUIL\-PIPELINE 1 "2001-09-09" '* ]] || fail "title line: $title"

# No build path and no clock: two runs give the same bytes.
SOURCE_DATE_EPOCH=1000000000 "$docgen" man "$work/again.1"
cmp -s "$work/dated.1" "$work/again.1" || fail "two runs differ"

rendered=$(mandoc -T utf8 "$page" | col -b)
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS 'EXIT STATUS' ENVIRONMENT FILES \
               VERSION; do
  grep -qx "$heading" <<<"$rendered" || fail "mandoc's rendering lacks the section $heading"
done

if command -v man >/dev/null; then
  if ! man_out=$(MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err" | col -b); then
    fail "man -l failed: $(cat "$work/man.err")"
  fi
  [[ ! -s $work/man.err ]] || fail "man -l complains: $(cat "$work/man.err")"
  grep -q '^ *BRENQUIL_UPDATE_FEED$' <<<"$man_out" || fail "man -l output lacks BRENQUIL_UPDATE_FEED"
else
  echo "man is not installed: rendering with man -l skipped"
fi

((failures == 0)) || exit 1
echo "man page checks passed"
