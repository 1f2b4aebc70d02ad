// parse_syslog_line against the splitting rule of its header, on the input
// as one line, and sniff_lines on the input split at line feeds. Properties:
// a line with three spaces or more is its four pieces joined by single
// spaces, the first three free of spaces; any other line gets the defaults
// and itself as message; the constructor parses alike; copies compare
// equal; the report counts every line and exactly the "ERROR"/"WARN" levels.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/logs/syslog_sniffer.hpp"

namespace {

namespace etl = data_etl_engine;

void check_entry(std::string_view line, const etl::SyslogEntry& entry) {
  std::size_t spaces = 0;
  for (const char c : line) spaces += c == ' ' ? 1 : 0;
  if (spaces >= 3) {
    const std::string joined = std::string(entry.timestamp()) + " " + std::string(entry.level()) +
                               " " + std::string(entry.component()) + " " +
                               std::string(entry.message());
    if (joined != line) __builtin_trap();
    if (entry.timestamp().find(' ') != std::string_view::npos ||
        entry.level().find(' ') != std::string_view::npos ||
        entry.component().find(' ') != std::string_view::npos) {
      __builtin_trap();
    }
  } else if (entry.timestamp() != etl::SYSLOG_DEFAULT_TIMESTAMP ||
             entry.level() != etl::SYSLOG_DEFAULT_LEVEL ||
             entry.component() != etl::SYSLOG_DEFAULT_COMPONENT || entry.message() != line) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const etl::SyslogEntry entry = etl::parse_syslog_line(input);
  check_entry(input, entry);
  const etl::SyslogEntry constructed(input);
  if (!(constructed == entry)) __builtin_trap();
  etl::SyslogEntry copy = entry;
  if (!(copy == entry)) __builtin_trap();
  const etl::SyslogEntry moved = std::move(copy);
  if (!(moved == entry)) __builtin_trap();

  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\n', start);
    lines.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const etl::SyslogSniffReport report = etl::sniff_lines(lines);
  if (report.lines_processed != lines.size() || report.entries.size() != lines.size()) {
    __builtin_trap();
  }
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    check_entry(lines[i], report.entries[i]);
    errors += report.entries[i].level() == "ERROR" ? 1 : 0;
    warnings += report.entries[i].level() == "WARN" ? 1 : 0;
  }
  if (report.errors != errors || report.warnings != warnings) __builtin_trap();
  return 0;
}
