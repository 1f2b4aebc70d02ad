/*
 * Builds the manual page as one roff string, section by section, from the command table, the
 * flags, the program's name and version, and a block of fixed text. Small helpers turn rows into
 * font-marked fragments, and those into tagged paragraphs and synopsis lines. Table text is
 * escaped as it enters a fragment, by roff_text for prose and roff_literal for what a user types.
 * Line wrapping runs once over the finished page, because only then are the lines complete.
 * date_of_epoch stands apart: the caller uses it to get the date it may pass to man_page.
 */
#include "man_page.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cli/command_table.hpp"

namespace brenquil::docgen {
namespace {

using cli::FlagRow;
using cli::OptionRow;
using cli::SubcommandRow;

// Bold marks what is typed as it stands, so hyphens become \-. italic marks placeholders and goes
// through roff_text, which leaves hyphens alone. Both return to the roman font at the end, so
// fragments can be joined freely.
std::string bold(std::string_view text) { return "\\fB" + roff_literal(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff_text(text) + "\\fR"; }

std::string short_flag(char flag) { return bold("-" + std::string(1, flag)); }
std::string long_flag(std::string_view name) { return bold("--" + std::string(name)); }

// "\fB\-b\fR, \fB\-\-bucket\fR \fIBUCKET\fR"
std::string option_tag(const OptionRow& option) {
  return short_flag(option.short_flag) + ", " + long_flag(option.long_flag) + " " +
         italic(option.value_name);
}

std::string flag_tag(const FlagRow& flag) {
  return short_flag(flag.short_flag) + ", " + long_flag(flag.long_flag);
}

// "[\fB\-b\fR \fIBUCKET\fR] [\fB\-s\fR \fISIZE_GB\fR]"
std::string option_synopsis(const SubcommandRow& sub) {
  std::string out;
  for (const OptionRow& option : sub.options) {
    if (!out.empty()) out += ' ';
    out += "[" + short_flag(option.short_flag) + " " + italic(option.value_name) + "]";
  }
  return out;
}

// The help command's optional argument, "[\fICOMMAND\fR]".
std::string_view help_argument_name() {
  // The brackets are taken off only when both are there: "[COMMAND]" gives "COMMAND". The bare
  // name is needed because the description of `help` uses it without brackets, while help_argument
  // puts them back around the italic text.
  std::string_view name = cli::HELP_COMMAND_ARGUMENT;
  if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
  return name;
}
std::string help_argument() { return "[" + italic(help_argument_name()) + "]"; }

// .TP takes the next input line as the tag and what follows as the indented body. The tag must
// therefore be a single line, while the body may span several and contain macros.
std::string tagged_paragraph(std::string_view tag, std::string_view body) {
  return ".TP\n" + std::string(tag) + "\n" + std::string(body) + "\n";
}

std::string title_line(std::optional<std::string_view> date) {
  std::string upper;
  for (const char c : cli::PROGRAM_NAME) {
    // Converts ASCII letters only, by arithmetic and without the locale: 'b' is 98, and 98 - 97 +
    // 65 is 66, 'B'.
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The arguments of .TH go by position, so a missing date is written as "" to keep the version
  // and the section title in place. The parentheses around the choice are needed because + binds
  // tighter than ?:.
  return ".TH " + roff_literal(upper) + " 1 \"" + (date ? roff_text(*date) : std::string()) +
         "\" \"" + roff_literal(cli::PROGRAM_NAME) + " " + roff_literal(cli::program_version()) +
         "\" \"User Commands\"\n";
}

std::string synopsis() {
  const std::string name = bold(cli::PROGRAM_NAME);
  std::string out = ".SH SYNOPSIS\n";
  out += name + " [" + italic("COMMAND") + "]\n";
  for (const SubcommandRow& sub : cli::command_table()) {
    // A subcommand without options is already covered by the general [COMMAND] line above.
    if (sub.options.empty()) continue;
    // Without .br roff would fill the synopsis lines together into one paragraph.
    out += ".br\n" + name + " " + bold(sub.name) + " " + option_synopsis(sub) + "\n";
  }
  out += ".br\n" + name + " " + bold(cli::help_command().name) + " " + help_argument() + "\n";
  out += ".br\n" + name + " " + short_flag(cli::HELP_FLAG.short_flag) + " | " +
         long_flag(cli::HELP_FLAG.long_flag) + " | " + short_flag(cli::VERSION_FLAG.short_flag) +
         " | " + long_flag(cli::VERSION_FLAG.long_flag) + "\n";
  return out;
}

std::string commands() {
  std::string out = ".SH COMMANDS\n";
  for (const SubcommandRow& sub : cli::command_table()) {
    std::string tag = bold(sub.name);
    std::string body = roff_text(sub.about) + ".";
    if (!sub.options.empty()) {
      tag += " [" + italic("OPTIONS") + "]";
      // A macro has to begin its line, hence the newline before .BR. The macro alternates bold and
      // roman, which sets the full stop in roman directly after the word.
      body += "\nIts options are listed under\n.BR OPTIONS .";
    }
    out += tagged_paragraph(tag, body);
  }
  const SubcommandRow& help = cli::help_command();
  out += tagged_paragraph(bold(help.name) + " " + help_argument(),
                          roff_text(help.about) + ".\n" + italic(help_argument_name()) +
                              " is any command above, or " + bold(help.name) + " itself.");
  return out;
}

std::string options() {
  std::string out = ".SH OPTIONS\n";
  // These sentences restate the rules of the parser in cli.cpp: attached values, names_a_flag for
  // the next argument, the single use of an option, and `--`. They are fixed text, so a change
  // there has to be made here as well.
  out += "An option's value is attached to it,\n" + bold("-") + italic("xVALUE") + ", " +
         bold("-") + italic("x") + bold("=") + italic("VALUE") + " or " + bold("--") +
         italic("name") + bold("=") + italic("VALUE") +
         ",\nor is the next argument, unless that argument is\n" + bold("--") +
         " or names a flag or option of the same command;\n"
         "a negative number such as \\-5 is a value.\n"
         "Each option may be given once.\n" +
         bold("--") + " ends the options; no argument may follow it.\n";
  out += tagged_paragraph(
      flag_tag(cli::HELP_FLAG),
      roff_text(cli::HELP_FLAG.help) + " of the program, or of the command it follows, and exit.");
  out += tagged_paragraph(flag_tag(cli::VERSION_FLAG), roff_text(cli::VERSION_FLAG.help) +
                                                           " and exit; before any command only.");
  for (const SubcommandRow& sub : cli::command_table()) {
    if (sub.options.empty()) continue;
    // The quotes make the heading one macro argument in spite of its spaces. roff_literal leaves
    // no double quote in the name that could end it early.
    out += ".SS \"Options of " + roff_literal(sub.name) + "\"\n";
    for (const OptionRow& option : sub.options) {
      std::string body;
      // An option without help gets only the default line; its tag already shows the value's name.
      if (!option.help.empty()) body = roff_text(option.help) + "\n";
      body += "Default: " + bold(option.default_value) + ".";
      out += tagged_paragraph(option_tag(option), body);
    }
  }
  return out;
}

// Already roff, so it is appended without escaping: its backslashes and leading dots are markup.
// Nothing here comes from the command table, so changes in exit statuses, environment variables or
// update files must be carried over by hand.
constexpr std::string_view FIXED_SECTIONS = R"(.SH EXIT STATUS
.TP
.B 0
Success, including printing help or the version.
.TP
.B 1
Standard output could not be written (for instance a closed pipe), or the
program could not start its runtime.
.TP
.B 2
A command-line error: the message, the usage line and a pointer to
.B \-\-help
go to standard error.
.SH ENVIRONMENT
.TP
.B CLICOLOR_FORCE
Set to anything but
.BR 0 ,
turns colours on even when standard output is not a terminal.
.TP
.B NO_COLOR
Set to any value, turns colours off, unless
.B CLICOLOR_FORCE
turns them on.
.TP
.B CLICOLOR
Set to
.BR 0 ,
turns colours off.
Otherwise colours are on when standard output is a terminal.
.TP
.B BRENQUIL_UPDATE_FEED
The URL of the update announcement (a JSON record) checked at start-up, in
place of the URL built into the program (none by default); set but empty, no
check is made.
The check takes at most two seconds; a failure prints one line on standard
error and the command runs as usual.
A newer build, signed with the key built into the program, is downloaded in
the background over HTTPS (plain HTTP only from 127.0.0.1 or localhost) and
put in place of the executable; it takes effect at the next start.
A download still running when the command ends is abandoned.
.SH FILES
.TP
.IB NAME .old
The previous build, kept beside the executable
.RI ( NAME
being its file name) when a self-update puts a new build in its place; the
next update replaces it.
.TP
.BI . NAME .update.lock
The lock that keeps two instances from updating the same executable at once,
in the executable's directory; it is never removed.
)";

// Text lines longer than LINE_LIMIT bytes broken at spaces (roff joins them
// again); macro and comment lines stay as they are.
constexpr std::size_t LINE_LIMIT = 80;

std::string wrap_text_lines(std::string_view page) {
  std::string out;
  while (!page.empty()) {
    const std::size_t end = page.find('\n');
    std::string_view line = page.substr(0, end);
    // The last line may lack a newline; then the rest of the page is consumed and the loop ends.
    page.remove_prefix(end == std::string_view::npos ? page.size() : end + 1);
    // A macro's arguments must stay on its own line, so lines starting with a dot are not broken.
    if (!line.starts_with('.')) {
      while (line.size() > LINE_LIMIT) {
        // Looks backwards from index 80, so the piece cut off has at most 80 bytes. A line of 100
        // bytes with its last such space at index 75 gives a piece of 75 bytes and leaves 24.
        std::size_t space = line.rfind(' ', LINE_LIMIT);
        // When no usable space lies within the limit, the break moves to the next space after it
        // and the long word stays whole. A space at index 0 does not count, since breaking there
        // would produce an empty line, which roff shows as vertical space.
        if (space == std::string_view::npos || space == 0) space = line.find(' ', LINE_LIMIT);
        if (space == std::string_view::npos) break;
        out.append(line.substr(0, space));
        out += '\n';
        // The space is dropped with the piece, as the newline takes its place when roff fills the
        // paragraph.
        line.remove_prefix(space + 1);
      }
    }
    out.append(line);
    out += '\n';
  }
  return out;
}

}  // namespace

std::string man_page(std::optional<std::string_view> date) {
  // A roff comment, which does not appear in the rendered page. Its leading dot also exempts it
  // from wrapping.
  std::string out = ".\\\" Manual page of " + std::string(cli::PROGRAM_NAME) +
                    ", written from its command table by brenquil-docgen.\n";
  out += title_line(date);
  // The form "name \- description" is what whatis and apropos index.
  out += ".SH NAME\n" + roff_literal(cli::PROGRAM_NAME) + " \\- " + roff_text(cli::PROGRAM_ABOUT) +
         "\n";
  out += synopsis();
  out += ".SH DESCRIPTION\n" + roff_text(cli::PROGRAM_ABOUT) + ".\n.PP\n" +
         "Each command runs one report on the program's sample data and prints it\n"
         "on standard output; without a command the program runs the demonstration.\n";
  out += commands();
  out += options();
  out += FIXED_SECTIONS;
  out += ".SH VERSION\nThis page describes " + roff_literal(cli::PROGRAM_NAME) + " " +
         roff_literal(cli::program_version()) + ".\n";
  // Wrapping comes last, since several fragments can make up one line and their total length is
  // known only here.
  return wrap_text_lines(out);
}

std::optional<std::string> date_of_epoch(std::string_view seconds) {
  // 9999-12-31 23:59:59 UTC: four-digit years only.
  constexpr std::int64_t LAST_SECOND = 253'402'300'799;
  // Without this test an empty value would pass the loop as 0 and yield 1970-01-01.
  if (seconds.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : seconds) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value never gets beyond about 2.5 trillion before it is
    // refused, and a digit string of any length cannot overflow 64 bits.
    if (value > LAST_SECOND) return std::nullopt;
  }
  // Drops the time of day: 86399 is still 1970-01-01, 86400 is 1970-01-02.
  const std::chrono::sys_days day =
      std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{value}});
  const std::chrono::year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(text);
}

std::string roff_text(std::string_view text) {
  std::string out;
  // At the start of a line these two characters introduce a request. \& has no width and keeps
  // them ordinary text.
  if (text.starts_with('.') || text.starts_with('\'')) out = "\\&";
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '"') {
      // A plain double quote would end a quoted macro argument, such as those of .TH.
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out;
}

std::string roff_literal(std::string_view text) {
  std::string out;
  // Hyphens are replaced after roff_text, whose escapes contain none. In the other order its
  // backslash rule would turn the new \- into \e-. So a\b-c becomes a\eb\-c.
  for (const char c : roff_text(text)) {
    if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace brenquil::docgen
