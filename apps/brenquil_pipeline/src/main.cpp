// The entry point: parse the command line, build the runtime, run the
// start-up update check, dispatch one subcommand, shut down.

#include <string_view>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "console/printer.hpp"
#include "console/terminal.hpp"
#include "dispatch.hpp"
#include "platform/arguments.hpp"
#include "runtime.hpp"
#include "update_service.hpp"

namespace {

using brenquil::console::terminal::Stream;

int print_parser_exit(const brenquil::CliExit& exit) {
  const Stream stream =
      exit.stream == brenquil::CliStream::Stdout ? Stream::Stdout : Stream::Stderr;
  if (const auto failure = brenquil::console::terminal::write_all(stream, exit.text);
      failure && stream == Stream::Stdout) {
    brenquil::console::write_stderr_line("failed printing to stdout: " + failure.message());
    return 1;
  }
  return exit.status;
}

}  // namespace

int main(int argc, char** argv) {
  brenquil::console::terminal::ignore_broken_pipe_signal();

  const std::vector<std::string> args = brenquil::platform::process_arguments(argc, argv);
  // The background agent that a run started to finish its update.
  if (const auto status = brenquil::UpdateService::run_agent_if_asked(args)) return *status;
  const std::vector<std::string_view> views(args.begin(), args.end());
  auto parsed = brenquil::parse_cli(views);
  if (const auto* exit = std::get_if<brenquil::CliExit>(&parsed)) return print_parser_exit(*exit);
  const brenquil::Cli cli = std::get<brenquil::Cli>(std::move(parsed));

  auto runtime = brenquil::Runtime::create();
  if (!runtime) {
    brenquil::console::write_stderr_line(brenquil::runtime_failure_line(runtime.error()));
    return 1;
  }

  brenquil::UpdateService updates(**runtime);
  updates.run_startup_check();

  brenquil::dispatch(cli);

  // Abandon background work: downloads are cancelled, a swap that has begun
  // is allowed to finish, and an update that did not finish goes on in the
  // background agent.
  updates.finish();
  (*runtime)->shutdown();
  // A report whose output could not be written is a failed run.
  return brenquil::console::stdout_failed() ? 1 : 0;
}
