/*
 * Builds the bash, zsh, fish and PowerShell completion scripts as strings, which docgen's main
 * writes to files. Each generator joins fixed shell code with fragments made from the rows of
 * cli::command_table(), the separate `help` row and the two global flags, so a changed row shows
 * up in the four scripts at the next build. The generators share no mutable state and may run in
 * any order. Names and descriptions are mostly quoted at the point where they enter the script, by
 * the helper for that shell. The scripts repeat the parser's view of the line: the first word that
 * is not an option selects the subcommand, and that choice decides what is offered.
 */
#include "completions.hpp"

#include <string_view>
#include <vector>

#include "cli/command_table.hpp"

namespace brenquil::docgen {
namespace {

using cli::FlagRow;
using cli::OptionRow;
using cli::SubcommandRow;

// Starts with a space because a shell name is put in front, giving "# bash completion of ...". The
// newline at its end closes the comment line in the script.
constexpr std::string_view HEADER_SUFFIX =
    " completion of brenquil-pipeline, written from its command table by brenquil-docgen.\n";

// The words the first position takes: the table's subcommands, then `help`.
std::vector<const SubcommandRow*> first_words() {
  // Holds pointers to the rows, not copies, so the table has to outlive the vector. `help` has a
  // row of its own outside the table and is added last, which also fixes the order of the
  // generated lists.
  std::vector<const SubcommandRow*> rows;
  for (const SubcommandRow& sub : cli::command_table()) rows.push_back(&sub);
  rows.push_back(&cli::help_command());
  return rows;
}

// The character is made a string first: adding a char to the literal "-" would move a pointer
// instead of joining text.
std::string short_form(char flag) { return "-" + std::string(1, flag); }
std::string long_form(std::string_view name) { return "--" + std::string(name); }

// What a shell shows beside an option: its help if it has one, else the
// value's name, then the default.
std::string option_description(const OptionRow& option) {
  // An option without help, with the value name BUCKET and the default x, is shown as "BUCKET
  // (default: x)".
  const std::string_view lead = option.help.empty() ? option.value_name : option.help;
  return std::string(lead) + " (default: " + std::string(option.default_value) + ")";
}

// Scans once from left to right and never looks again at what it has inserted, so a replacement
// may contain `from`. `from` must not be empty, since an empty match would never move `start`
// forward.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  // The rest after the last match, or the whole text when there was none.
  out.append(text.substr(start));
  return out;
}

// Quoting per shell, for single-quoted strings.
std::string sh_quote(std::string_view text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }
// Backslashes are doubled before quotes are escaped. In the other order the backslash put before a
// quote would itself be doubled and the quote would end the string. With this order it's becomes
// 'it\'s'.
std::string fish_quote(std::string_view text) {
  return "'" + replace_all(replace_all(text, "\\", "\\\\"), "'", "\\'") + "'";
}
// Inside PowerShell's single quotes only the quote itself needs care, and it is doubled: it's
// becomes 'it''s'.
std::string powershell_quote(std::string_view text) {
  return "'" + replace_all(text, "'", "''") + "'";
}

// Text inside zsh's "[...]" of an option or after the ':' of a _describe
// entry: the characters _arguments and _describe give a meaning escaped.
std::string zsh_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The backslash is in the set too, so that one already in the text is not read as an escape:
    // a:b becomes a\:b, and a\b becomes a\\b.
    if (c == '\\' || c == '[' || c == ']' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

std::vector<std::string> flag_words(const FlagRow& flag) {
  return {short_form(flag.short_flag), long_form(flag.long_flag)};
}

std::vector<std::string> option_words(const SubcommandRow& sub) {
  std::vector<std::string> words;
  for (const OptionRow& option : sub.options) {
    words.push_back(short_form(option.short_flag));
    words.push_back(long_form(option.long_flag));
  }
  return words;
}

// Separated by spaces because the bash script hands the list to `compgen -W`, which splits it into
// words again.
std::string first_word_list() {
  std::vector<std::string> names;
  for (const SubcommandRow* row : first_words()) names.emplace_back(row->name);
  return join(names, " ");
}

}  // namespace

std::string bash_completion() {
  // The flags valid before a subcommand: both spellings of help, then both of version. After a
  // subcommand only the help pair is offered, since the parser accepts the version flag at the top
  // level only.
  std::vector<std::string> global = flag_words(cli::HELP_FLAG);
  for (std::string& word : flag_words(cli::VERSION_FLAG)) global.push_back(std::move(word));
  const std::string help_words = join(flag_words(cli::HELP_FLAG), " ");

  std::string per_command;
  for (const SubcommandRow& sub : cli::command_table()) {
    // A subcommand without options needs no branch: the script's final `*)` branch already offers
    // it the help flags.
    if (sub.options.empty()) continue;
    const std::vector<std::string> words = option_words(sub);
    per_command += "        " + sh_quote(sub.name) + ")\n";
    per_command += "            case $prev in\n";
    // When the word before the cursor is one of the options, a value is expected. The function
    // then returns with COMPREPLY still empty, so nothing is suggested. This test has to come
    // before `words` is set.
    per_command += "                " + join(words, " | ") + ") return 0 ;;\n";
    per_command += "            esac\n";
    per_command +=
        "            [[ $cur == -* ]] && words=" + sh_quote(join(words, " ") + " " + help_words) +
        "\n";
    per_command += "            ;;\n";
  }

  // The script is assembled around `per_command`, which must stand before the `*)` branch because
  // a shell `case` takes the first pattern that matches. The `)` directly after one of the R"(
  // openings belongs to the script: it closes the pattern of the `help` branch. COMPREPLY is
  // emptied before the `case`, which the early return in the generated branches relies on. `after`
  // stops the name list once `help` has its one argument.
  return "# bash" + std::string(HEADER_SUFFIX) + R"(
_brenquil_pipeline() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=''
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # The subcommand is the first word that is not an option; `after` counts
    # the words after it that are not options either.
    local i command='' after=0 words=''
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${COMP_WORDS[i]}
                else
                    after=$((after + 1))
                fi
                ;;
        esac
    done
    COMPREPLY=()
    case $command in
        '')
            if [[ $cur == -* ]]; then
                words=)" +
         sh_quote(join(global, " ")) + R"(
            else
                words=)" +
         sh_quote(first_word_list()) + R"(
            fi
            ;;
        )" +
         sh_quote(cli::help_command().name) +
         R"()
            if [[ $cur == -* ]]; then
                words=)" +
         sh_quote(help_words) + R"(
            elif ((after == 0)); then
                words=)" +
         sh_quote(first_word_list()) + R"(
            fi
            ;;
)" + per_command +
         R"(        *)
            [[ $cur == -* ]] && words=)" +
         sh_quote(help_words) + R"(
            ;;
    esac
    [[ -n $words ]] && mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    return 0
}

complete -F _brenquil_pipeline )" +
         std::string(cli::PROGRAM_NAME) + "\n";
}

std::string zsh_completion() {
  // The same name is used for the definition, for the funcstack test and for compdef at the end,
  // and the three have to agree.
  const std::string function = "_" + std::string(cli::PROGRAM_NAME);
  // '(- *)'{-h,--help}'[Print help]': a flag after which nothing else counts.
  const auto exclusive_flag = [](const FlagRow& flag) {
    // The braces stand outside the quotes, so zsh expands them into two specifications, one for
    // each spelling, with the same exclusion list and help text.
    return "'(- *)'{" + short_form(flag.short_flag) + "," + long_form(flag.long_flag) + "}'[" +
           zsh_escape(flag.help) + "]'";
  };

  // The `#compdef` tag has to be the first line, because compinit looks for it there; the
  // descriptive header therefore comes second.
  std::string out = "#compdef " + std::string(cli::PROGRAM_NAME) + "\n# zsh" +
                    std::string(HEADER_SUFFIX) + "\n" + function + "() {\n";
  // `_arguments -C` changes curcontext and reports through `state` and `line`. Declaring them
  // local keeps the changes out of the caller's shell.
  out += "  local curcontext=$curcontext state line\n";
  out += "  local -a commands\n  commands=(\n";
  for (const SubcommandRow* row : first_words()) {
    // The two halves are escaped separately, so the colon that joins them stays the only bare one
    // and _describe splits the entry there. Shell quoting is applied last, around the whole entry.
    out += "    " + sh_quote(zsh_escape(row->name) + ":" + zsh_escape(row->about)) + "\n";
  }
  out += "  )\n";
  out += "  _arguments -C \\\n";
  out += "    " + exclusive_flag(cli::HELP_FLAG) + " \\\n";
  out += "    " + exclusive_flag(cli::VERSION_FLAG) + " \\\n";
  // The first position leads to the state `command`. The double colon in the next specification
  // narrows the word list to the remaining arguments, so the nested _arguments calls see the
  // subcommand as if it were the command.
  out += "    ': :->command' \\\n";
  out += "    '*:: :->argument' && return 0\n";
  out += "  case $state in\n";
  out += "    command)\n      _describe -t commands command commands\n      ;;\n";
  out += "    argument)\n";
  // Puts the subcommand into the completion context, so that styles can be set for each one:
  // ":complete:NAME:" becomes ":complete:NAME-SUB:".
  out += "      curcontext=${curcontext%:*:*}:" + std::string(cli::PROGRAM_NAME) + "-$line[1]:\n";
  out += "      case $line[1] in\n";
  out += "        " + sh_quote(cli::help_command().name) + ")\n";
  out += "          _arguments " + exclusive_flag(cli::HELP_FLAG) +
         " '1: :{_describe -t commands command commands}'\n";
  out += "          ;;\n";
  for (const SubcommandRow& sub : cli::command_table()) {
    if (sub.options.empty()) continue;
    out += "        " + sh_quote(sub.name) + ")\n";
    out += "          _arguments \\\n";
    for (const OptionRow& option : sub.options) {
      const std::string short_name = short_form(option.short_flag);
      const std::string long_name = long_form(option.long_flag);
      // For -b/--bucket this gives '(-b --bucket)'{-b+,--bucket=}'[...]:BUCKET: '. The list in
      // parentheses stops offering both spellings once one is given, as the parser takes an option
      // only once. `+` and `=` allow an attached value or one in the next argument. The lone space
      // as action shows the value's name without proposing matches.
      out += "            '(" + short_name + " " + long_name + ")'{" + short_name + "+," +
             long_name + "=}'[" + zsh_escape(option_description(option)) +
             "]:" + zsh_escape(option.value_name) + ": ' \\\n";
    }
    // Ends without a backslash, unlike the option lines above it, and so closes the _arguments
    // command.
    out += "            " + exclusive_flag(cli::HELP_FLAG) + "\n";
    out += "          ;;\n";
  }
  out += "        *)\n          _arguments " + exclusive_flag(cli::HELP_FLAG) + "\n";
  out += "          ;;\n";
  out += "      esac\n      ;;\n  esac\n}\n\n";
  // Autoloaded from $fpath, the file's body runs as the function itself, so the first call must
  // pass its arguments on to the definition just made. When the file is sourced, funcstack names
  // something else and the function is registered with compdef.
  out += "if [ \"$funcstack[1]\" = " + sh_quote(function) + " ]; then\n";
  out += "  " + function + " \"$@\"\nelse\n";
  out += "  compdef " + function + " " + std::string(cli::PROGRAM_NAME) + "\nfi\n";
  return out;
}

std::string fish_completion() {
  const std::string complete = "complete -c " + std::string(cli::PROGRAM_NAME);
  // The condition is quoted as one argument because it may hold a function and its parameter. `-s`
  // and `-l` take bare names, so the dashes of short_form and long_form are left out.
  const auto flag_line = [&](std::string_view condition, const FlagRow& flag) {
    return complete + " -n " + fish_quote(condition) + " -s " + std::string(1, flag.short_flag) +
           " -l " + std::string(flag.long_flag) + " -d " + fish_quote(flag.help) + "\n";
  };

  // Defines the helper functions before the `complete` lines whose conditions call them. The
  // closing `-f` line turns off file names for the program as a whole.
  std::string out = "# fish" + std::string(HEADER_SUFFIX) + R"(
# The words before the cursor that are not options, the program's name left out.
function __brenquil_pipeline_words
    set -l tokens (commandline -opc)
    set -e tokens[1]
    for token in $tokens
        string match -q -- '-*' $token; or echo $token
    end
end

# Whether the subcommand given is $argv[1]; without an argument, whether none
# is given yet.
function __brenquil_pipeline_using
    set -l words (__brenquil_pipeline_words)
    if test (count $argv) -eq 0
        test (count $words) -eq 0
    else
        test (count $words) -gt 0; and test $words[1] = $argv[1]
    end
end

# Whether the word at the cursor is the subcommand named after `help`.
function __brenquil_pipeline_help_target
    set -l words (__brenquil_pipeline_words)
    test (count $words) -eq 1; and test $words[1] = )" +
                    fish_quote(cli::help_command().name) + R"(
end

)" + complete + " -f\n";
  // Without an argument the condition holds only while no subcommand is given. The version flag
  // appears just here, while the help flag is added again for each row below.
  out += flag_line("__brenquil_pipeline_using", cli::HELP_FLAG);
  out += flag_line("__brenquil_pipeline_using", cli::VERSION_FLAG);
  for (const SubcommandRow* row : first_words()) {
    out += complete + " -n __brenquil_pipeline_using -a " + fish_quote(row->name) + " -d " +
           fish_quote(row->about) + "\n";
  }
  for (const SubcommandRow* row : first_words()) {
    const std::string condition = "__brenquil_pipeline_using " + std::string(row->name);
    for (const OptionRow& option : row->options) {
      // `-x` says that the option needs a value and that file names are not offered for it.
      out += complete + " -n " + fish_quote(condition) + " -s " +
             std::string(1, option.short_flag) + " -l " + std::string(option.long_flag) +
             " -x -d " + fish_quote(option_description(option)) + "\n";
    }
    out += flag_line(condition, cli::HELP_FLAG);
  }
  // Offers the names a second time, as the argument of `help`. The condition wants exactly one
  // word so far, so nothing more is proposed after a target is named.
  for (const SubcommandRow* row : first_words()) {
    out += complete + " -n __brenquil_pipeline_help_target -a " + fish_quote(row->name) + " -d " +
           fish_quote(row->about) + "\n";
  }
  return out;
}

std::string powershell_completion() {
  // One hashtable literal: Text is what gets inserted, Tip is the tooltip beside it. The script's
  // last loop reads these two keys.
  const auto entry = [](std::string_view text, std::string_view tip) {
    return "@{ Text = " + powershell_quote(text) + "; Tip = " + powershell_quote(tip) + " }";
  };
  const auto flag_entries = [&](const FlagRow& flag, std::string_view indent) {
    return std::string(indent) + entry(short_form(flag.short_flag), flag.help) + "\n" +
           std::string(indent) + entry(long_form(flag.long_flag), flag.help) + "\n";
  };
  const std::string name = std::string(cli::PROGRAM_NAME);

  std::string out = "# PowerShell" + std::string(HEADER_SUFFIX) +
                    "# Dot-source it, for instance from $PROFILE: . path\\to\\" + name + ".ps1\n\n";
  // Registered under both names, because the program may be typed with or without ".exe".
  out += "Register-ArgumentCompleter -Native -CommandName @(" + powershell_quote(name) + ", " +
         powershell_quote(name + ".exe") + ") -ScriptBlock {\n";
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $subcommands = @(\n";
  for (const SubcommandRow* row : first_words()) {
    out += "        " + entry(row->name, row->about) + "\n";
  }
  out += "    )\n    $globalFlags = @(\n";
  out += flag_entries(cli::HELP_FLAG, "        ");
  out += flag_entries(cli::VERSION_FLAG, "        ");
  out += "    )\n    $helpFlags = @(\n";
  out += flag_entries(cli::HELP_FLAG, "        ");
  out += "    )\n";
  // An element that ends at or after the cursor is the one being typed, so the loop stops there
  // and does not count it as a finished word. $candidates is set to the help flags before the
  // `switch`, which leaves that value in place for a subcommand without a branch.
  out += R"(
    # The words before the one at the cursor that are not options; the first
    # is the subcommand.
    $word = "$wordToComplete"
    $words = @()
    foreach ($element in @($commandAst.CommandElements | Select-Object -Skip 1)) {
        if ($element.Extent.EndOffset -ge $cursorPosition) { break }
        $text = $element.Extent.Text
        if (-not $text.StartsWith('-')) { $words += $text }
    }

    $candidates = @()
    if ($words.Count -eq 0) {
        $candidates = if ($word.StartsWith('-')) { $globalFlags } else { $subcommands }
    } elseif ($word.StartsWith('-')) {
        $candidates = $helpFlags
        switch -CaseSensitive ($words[0]) {
)";
  // Each branch replaces the preset candidates, so it has to append $helpFlags itself.
  for (const SubcommandRow& sub : cli::command_table()) {
    if (sub.options.empty()) continue;
    out += "            " + powershell_quote(sub.name) + " {\n";
    out += "                $candidates = @(\n";
    for (const OptionRow& option : sub.options) {
      const std::string tip = option_description(option);
      out += "                    " + entry(short_form(option.short_flag), tip) + "\n";
      out += "                    " + entry(long_form(option.long_flag), tip) + "\n";
    }
    out += "                ) + $helpFlags\n            }\n";
  }
  // The first brace closes the `switch`. Names are compared with case, and the prefix test is
  // ordinal, so -v does not bring up -V.
  out += R"(        }
    } elseif ($words.Count -eq 1 -and $words[0] -ceq )" +
         powershell_quote(cli::help_command().name) + R"() {
        $candidates = $subcommands
    }

    foreach ($candidate in $candidates) {
        if ($candidate.Text.StartsWith($word, [System.StringComparison]::Ordinal)) {
            $type = if ($candidate.Text.StartsWith('-')) { 'ParameterName' } else { 'ParameterValue' }
            [System.Management.Automation.CompletionResult]::new(
                $candidate.Text, $candidate.Text, $type, $candidate.Tip)
        }
    }
}
)";
  return out;
}

}  // namespace brenquil::docgen
