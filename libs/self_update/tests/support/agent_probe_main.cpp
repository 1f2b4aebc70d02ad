// The agent probe: started by the agent's tests in the agent's place, it
// writes to its standard output (the log it was given) what it inherited,
// one "name: value" line each, then "ready", then sleeps and writes "exit".
//
//   self_update_agent_probe [--sleep-ms=N] [--lock=PATH] [--lock-handle=H] [ARG...]
//
// Every argument is reported first as "argument: <text>", options included.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/agent_probe.hpp"

namespace {

void write_line(std::FILE* stream, const std::string& line) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

std::string option(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& arg : args) {
    if (arg.starts_with(name)) return arg.substr(name.size());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = agent_probe::arguments(argc, argv);
  // Inspected before this program opens anything of its own.
  std::vector<std::string> lines =
      agent_probe::platform_report(option(args, "--lock="), option(args, "--lock-handle="));

  char byte = 0;
  const std::size_t read = std::fread(&byte, 1, 1, stdin);
  lines.push_back(read == 0 && std::feof(stdin) != 0 ? "standard input: end of file"
                                                     : "standard input: not at its end");
  for (const std::string& arg : args) write_line(stdout, "argument: " + arg);
  for (const std::string& line : lines) write_line(stdout, line);
  write_line(stderr, "standard error: the log");
  write_line(stdout, "ready");

  const std::string sleep = option(args, "--sleep-ms=");
  if (!sleep.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(sleep)));
  write_line(stdout, "exit");
  return 0;
}
