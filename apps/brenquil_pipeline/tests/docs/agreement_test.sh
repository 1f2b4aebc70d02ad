#!/usr/bin/env bash
# The program's help, the manual page and every shell completion list the same
# subcommands (in the same order), the same global flags and, per subcommand,
# the same options with the same defaults. The help is taken from the program
# as the reference; the page and the zsh, fish and PowerShell files are read
# as text, the bash completion is driven.
#   agreement_test.sh PROGRAM DOCS_DIR
# DOCS_DIR is the build's share/ folder.
set -uo pipefail
program=$1 docs=$2
man_page=$docs/man/man1/brenquil-pipeline.1
bash_file=$docs/bash-completion/completions/brenquil-pipeline
zsh_file=$docs/zsh/site-functions/_brenquil-pipeline
fish_file=$docs/fish/vendor_completions.d/brenquil-pipeline.fish
ps_file=$docs/powershell/brenquil-pipeline.ps1

failures=0
# same WHAT EXPECTED GOT
same() {
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1 differs from the help:" >&2
    diff <(echo "$2") <(echo "$3") >&2
    failures=$((failures + 1))
  fi
}
words() { tr ' ' '\n' | sed '/^$/d'; }
sorted() { LC_ALL=C sort -u; }

# --- The help, as the program prints it --------------------------------------
# The lines of a help section ("Commands", "Options"), up to the blank line.
section() { awk -v heading="$1:" '$0 == heading { on = 1; next } on && /^$/ { exit } on'; }
# "  -b, --bucket <BUCKET>  ..." -> "-b" and "--bucket", one a line.
help_flags() { sed -n 's/^ *\(-[^ ,]*\), \(--[^ ]*\).*/\1\n\2/p'; }

top_help=$("$program" --help) || { echo "FAIL: $program --help" >&2; exit 1; }
commands=$(section Commands <<<"$top_help" | awk '{ print $1 }')
top_flags=$(section Options <<<"$top_help" | help_flags | sorted)
[[ -n $commands && -n $top_flags ]] || { echo "FAIL: cannot read the help" >&2; exit 1; }
# The table's subcommands: every command but the last, the parser's `help`.
table_commands=$(sed '$d' <<<"$commands")
help_flag_pair=$'--help\n-h'

declare -A options defaults
for command in $table_commands; do
  text=$("$program" "$command" --help | section Options)
  options[$command]=$(help_flags <<<"$text" | sorted)
  defaults[$command]=$(sed -n 's/^ *-[^ ,]*, \(--[^ ]*\) .*\[default: \(.*\)\]$/\1 \2/p' \
                         <<<"$text" | sorted)
done

# --- The manual page ---------------------------------------------------------
# "SECTION|SUBSECTION|TAG" for every tagged paragraph, fonts and \- undone;
# "SECTION|SUBSECTION|Default: X" for the defaults.
man_entries=$(awk '
  function plain(text) { gsub(/\\f[BIR]/, "", text); gsub(/\\-/, "-", text); return text }
  /^\.SH / { sh = substr($0, 5); gsub(/"/, "", sh); ss = ""; next }
  /^\.SS / { ss = substr($0, 5); gsub(/"/, "", ss); next }
  /^\.TP/ { tag = 1; next }
  tag { tag = 0; print sh "|" ss "|" plain($0); next }
  /^Default: / { print sh "|" ss "|" plain($0) }
' "$man_page")
# "-b, --bucket BUCKET" -> "-b" and "--bucket".
man_flags() { sed -n 's/^\(-[^ ,]*\), \(--[^ ]*\).*/\1\n\2/p'; }

same "man page: COMMANDS" "$commands" \
  "$(sed -n 's/^COMMANDS||\([^ ]*\).*/\1/p' <<<"$man_entries")"
same "man page: OPTIONS" "$top_flags" \
  "$(sed -n 's/^OPTIONS||//p' <<<"$man_entries" | man_flags | sorted)"
for command in $table_commands; do
  own=$(sed -n "s/^OPTIONS|Options of $command|//p" <<<"$man_entries")
  same "man page: options of $command" "$(comm -23 <(echo "${options[$command]}") \
    <(echo "$help_flag_pair"))" "$(man_flags <<<"$own" | sorted)"
  same "man page: defaults of $command" "${defaults[$command]}" \
    "$(awk '/^-/ { flag = $2 } /^Default: / { sub(/^Default: /, ""); sub(/\.$/, "");
                                              print flag " " $0 }' <<<"$own" | sorted)"
done

# --- bash, driven ------------------------------------------------------------
bash_complete() {
  bash -c 'source "$1"; shift
           COMP_WORDS=(brenquil-pipeline "$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
           _brenquil_pipeline; printf "%s\n" "${COMPREPLY[@]}"' bash "$bash_file" "$@"
}
same "bash: subcommands" "$commands" "$(bash_complete '')"
same "bash: help's argument" "$commands" "$(bash_complete help '')"
same "bash: global flags" "$top_flags" "$(bash_complete - | sorted)"
for command in $table_commands; do
  same "bash: options of $command" "${options[$command]}" "$(bash_complete "$command" - | sorted)"
done

# --- zsh, read ---------------------------------------------------------------
# The entries of the `commands` array, the flags of the first _arguments call,
# and per subcommand the flags of its branch of the `case` (or of `*)`).
zsh_commands=$(awk '/^  commands=\(/ { on = 1; next } on && /^  \)/ { exit }
                    on { gsub(/^ *'\''|'\''$/, ""); sub(/:.*/, ""); print }' "$zsh_file")
same "zsh: subcommands" "$commands" "$zsh_commands"
zsh_flags() { grep -o "{-[^,}]*,--[^}]*}" | tr -d '{}+=' | tr ',' '\n' | sorted; }
same "zsh: global flags" "$top_flags" \
  "$(awk '/_arguments -C/ { on = 1 } on { print } on && /&& return/ { exit }' "$zsh_file" |
     zsh_flags)"
zsh_branch() {
  awk -v label="$1" '$1 == label { on = 1; next } on && /;;/ { exit } on' "$zsh_file"
}
for command in $table_commands; do
  branch=$(zsh_branch "'$command')")
  [[ -n $branch ]] || branch=$(zsh_branch '*)')
  same "zsh: options of $command" "${options[$command]}" "$(zsh_flags <<<"$branch")"
done

# --- fish, read --------------------------------------------------------------
same "fish: subcommands" "$commands" \
  "$(sed -n "s/.* -n __brenquil_pipeline_using -a '\([^']*\)'.*/\1/p" "$fish_file")"
same "fish: help's argument" "$commands" \
  "$(sed -n "s/.* -n __brenquil_pipeline_help_target -a '\([^']*\)'.*/\1/p" "$fish_file")"
fish_flags() { sed -n "s/.*'$1' -s \([^ ]*\) -l \([^ ]*\) .*/-\1\n--\2/p" "$fish_file" | sorted; }
same "fish: global flags" "$top_flags" "$(fish_flags __brenquil_pipeline_using)"
for command in $table_commands; do
  same "fish: options of $command" "${options[$command]}" \
    "$(fish_flags "__brenquil_pipeline_using $command")"
  same "fish: defaults of $command" "${defaults[$command]}" \
    "$(sed -n "s/.*'__brenquil_pipeline_using $command' -s [^ ]* -l \([^ ]*\) -x -d '.*(default: \(.*\))'$/--\1 \2/p" \
         "$fish_file" | sorted)"
done

# --- PowerShell, read --------------------------------------------------------
ps_block() {
  awk -v start="$1" 'index($0, start) { on = 1; next } on && /^ *\)/ { exit } on' "$ps_file" |
    sed -n "s/.*Text = '\([^']*\)'.*/\1/p"
}
same "PowerShell: subcommands" "$commands" "$(ps_block '$subcommands = @(')"
same "PowerShell: global flags" "$top_flags" "$(ps_block '$globalFlags = @(' | sorted)"
ps_help_flags=$(ps_block '$helpFlags = @(')
for command in $table_commands; do
  own=$(ps_block "'$command' {")
  same "PowerShell: options of $command" "${options[$command]}" \
    "$(printf '%s\n' "$own" "$ps_help_flags" | sed '/^$/d' | sorted)"
done

((failures == 0)) || exit 1
echo "help, manual page and completions agree on $(words <<<"$commands" | wc -l) commands"
