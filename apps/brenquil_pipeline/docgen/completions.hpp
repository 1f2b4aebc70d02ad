#pragma once

// Shell completions of the program, written from the command table. Each
// completes, as the parser reads the command line: a subcommand (or `help`)
// as the first word, the global flags (-h/--help, -V/--version) before it,
// a subcommand's own options and -h/--help after it, and one subcommand name
// after `help`. Option values are not completed.

#include <string>

namespace brenquil::docgen {

// A bash script defining the completion function and registering it with
// `complete` for the program's name; sourced by bash-completion's loader or
// directly.
std::string bash_completion();

// A zsh completion function (`#compdef`), for a directory of $fpath; also
// works when sourced after compinit.
std::string zsh_completion();

// fish `complete` commands, for vendor_completions.d or for sourcing.
std::string fish_completion();

// A PowerShell script that registers a native argument completer for the
// program's name, with and without ".exe"; dot-source it (from $PROFILE).
std::string powershell_completion();

}  // namespace brenquil::docgen
