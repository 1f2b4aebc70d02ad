// parse_cli on arguments split at NUL bytes. Properties: it returns; an exit
// request is status 0 on standard output or status 2 on standard error, with
// a non-empty text that ends in a line break.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  if (!input.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t nul = input.find('\0', start);
      if (nul == std::string_view::npos) {
        args.push_back(input.substr(start));
        break;
      }
      args.push_back(input.substr(start, nul - start));
      start = nul + 1;
    }
  }

  const auto result = brenquil::parse_cli(args);
  if (const auto* exit = std::get_if<brenquil::CliExit>(&result)) {
    const bool to_stdout = exit->status == 0 && exit->stream == brenquil::CliStream::Stdout;
    const bool to_stderr = exit->status == 2 && exit->stream == brenquil::CliStream::Stderr;
    if (!to_stdout && !to_stderr) __builtin_trap();
    if (exit->text.empty() || exit->text.back() != '\n') __builtin_trap();
  }
  return 0;
}
