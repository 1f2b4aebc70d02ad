// Reads a log file into a list of lines, runs the syslog sniffer over them and
// prints the three counts, the time of the sniffing pass and of the whole
// process. With --reference it also times a pass that splits and counts the
// same lines without allocating anything, the floor for any pass that must
// copy the pieces.
//
// Times are given by the wall clock and by the processor time of the process
// (std::clock), which stays meaningful on a machine shared with other work.
//
// Usage: syslog_sniff_file FILE [--reference]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "data_etl_engine/logs/syslog_sniffer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Stopwatch {
  Clock::time_point wall = Clock::now();
  std::clock_t cpu = std::clock();

  double wall_ms() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - wall).count();
  }
  double cpu_ms() const {
    return static_cast<double>(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC;
  }
};

struct FileText {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// One read of the whole file; no zero-filling of the buffer first.
bool read_file(const char* path, FileText& out) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", path, ec.message().c_str());
    return false;
  }
  out.size = static_cast<std::size_t>(size);
  out.bytes = std::make_unique_for_overwrite<char[]>(out.size + 1);
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot open\n", path);
    return false;
  }
  const std::size_t got = std::fread(out.bytes.get(), 1, out.size, f);
  std::fclose(f);
  if (got != out.size) {
    std::fprintf(stderr, "%s: short read\n", path);
    return false;
  }
  return true;
}

// Lines end at "\n"; a final line without one still counts, an empty tail
// after the last "\n" does not (the same records an awk program sees).
std::vector<std::string_view> split_lines(const FileText& text) {
  std::vector<std::string_view> lines;
  lines.reserve(text.size / 48 + 16);
  const char* p = text.bytes.get();
  const char* const end = p + text.size;
  while (p < end) {
    const auto* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* line_end = nl == nullptr ? end : nl;
    lines.emplace_back(p, static_cast<std::size_t>(line_end - p));
    p = line_end + 1;
  }
  return lines;
}

struct Counts {
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t piece_bytes = 0;  // keeps the split from being optimised away
};

// The same split rule as the sniffer, without copying the pieces.
Counts reference_pass(const std::vector<std::string_view>& lines) {
  Counts c;
  for (const std::string_view line : lines) {
    const char* b = line.data();
    const char* e = b + line.size();
    const auto* s1 = static_cast<const char*>(std::memchr(b, ' ', line.size()));
    if (s1 == nullptr) continue;
    const auto* s2 =
        static_cast<const char*>(std::memchr(s1 + 1, ' ', static_cast<std::size_t>(e - s1 - 1)));
    if (s2 == nullptr) continue;
    const auto* s3 =
        static_cast<const char*>(std::memchr(s2 + 1, ' ', static_cast<std::size_t>(e - s2 - 1)));
    if (s3 == nullptr) continue;
    const std::string_view level(s1 + 1, static_cast<std::size_t>(s2 - s1 - 1));
    if (level == "ERROR") {
      ++c.errors;
    } else if (level == "WARN") {
      ++c.warnings;
    }
    c.piece_bytes += static_cast<std::uint64_t>(e - s3);
  }
  return c;
}

// Bytes of memory the report owns: the entries and the texts too long for
// the small-string buffer (without the allocator's own overhead). An entry's
// text runs from its timestamp to the end of its message.
std::size_t report_bytes(const data_etl_engine::SyslogSniffReport& report) {
  std::size_t bytes = report.entries.capacity() * sizeof(data_etl_engine::SyslogEntry);
  const std::size_t small = std::string().capacity();
  for (const auto& e : report.entries) {
    const std::string_view message = e.message();
    const auto size =
        static_cast<std::size_t>(message.data() + message.size() - e.timestamp().data());
    bytes += size > small ? size + 1 : 0;
  }
  return bytes;
}

// Writes one byte per 4 KiB into `bytes` of fresh memory: the cost that the
// system charges for memory the process has not used before, paid by any
// pass that must hold owned copies of that size.
double fresh_memory_ms(std::size_t bytes, double& cpu_ms) {
  const Stopwatch watch;
  auto block = std::make_unique_for_overwrite<char[]>(bytes);
  for (std::size_t i = 0; i < bytes; i += 4096) block[i] = static_cast<char>(i);
  const double ms = watch.wall_ms();
  cpu_ms = watch.cpu_ms();
  volatile char sink = block[bytes / 2];
  static_cast<void>(sink);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const Stopwatch process;
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--reference") != 0)) {
    std::fputs("usage: syslog_sniff_file FILE [--reference]\n", stderr);
    return 2;
  }
  FileText text;
  const Stopwatch read_watch;
  if (!read_file(argv[1], text)) return 1;
  const double read_ms = read_watch.wall_ms();
  const double read_cpu_ms = read_watch.cpu_ms();
  const Stopwatch split_watch;
  const std::vector<std::string_view> lines = split_lines(text);
  const double split_ms = split_watch.wall_ms();
  const double split_cpu_ms = split_watch.cpu_ms();

  const Stopwatch sniff_watch;
  const auto report = data_etl_engine::sniff_lines(lines);
  const double sniff_ms = sniff_watch.wall_ms();
  const double sniff_cpu_ms = sniff_watch.cpu_ms();

  std::printf("lines %llu errors %llu warnings %llu\n",
              static_cast<unsigned long long>(report.lines_processed),
              static_cast<unsigned long long>(report.errors),
              static_cast<unsigned long long>(report.warnings));
  std::printf("read file: %.1f ms wall, %.1f ms cpu; split into lines: %.1f ms wall, %.1f ms cpu\n",
              read_ms, read_cpu_ms, split_ms, split_cpu_ms);
  std::printf("sniff_lines: %.1f ms wall, %.1f ms cpu (%.0f lines/s by its own clock)\n", sniff_ms,
              sniff_cpu_ms, report.throughput_lines_per_sec);

  if (argc == 3) {
    const Stopwatch ref_watch;
    const Counts ref = reference_pass(lines);
    const double ref_ms = ref_watch.wall_ms();
    const double ref_cpu_ms = ref_watch.cpu_ms();
    std::printf(
        "reference split: %.1f ms wall, %.1f ms cpu (errors %llu warnings %llu, %llu message "
        "bytes)\n",
        ref_ms, ref_cpu_ms, static_cast<unsigned long long>(ref.errors),
        static_cast<unsigned long long>(ref.warnings),
        static_cast<unsigned long long>(ref.piece_bytes));
    std::printf("sniff_lines / reference: %.2f wall, %.2f cpu\n", sniff_ms / ref_ms,
                sniff_cpu_ms / ref_cpu_ms);
    const std::size_t owned = report_bytes(report);
    double fresh_cpu_ms = 0.0;
    const double fresh_ms = fresh_memory_ms(owned, fresh_cpu_ms);
    std::printf(
        "first touch of %.2f GB of new memory (what the report owns): %.1f ms wall, "
        "%.1f ms cpu\n",
        static_cast<double>(owned) / 1e9, fresh_ms, fresh_cpu_ms);
  }
  std::printf("process: %.1f ms wall, %.1f ms cpu\n", process.wall_ms(), process.cpu_ms());
  std::fflush(stdout);
  // Millions of owned strings would take a noticeable time to free one by
  // one; the process is ending, so leave the memory to the system.
  std::_Exit(0);
}
