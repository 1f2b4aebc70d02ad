// Maps a log file into memory, cuts it into a list of lines, runs the syslog
// sniffer over them and prints the three counts, the time of the sniffing
// pass and of the whole process. With --reference it also times a pass that
// splits and counts the same lines without allocating anything, the floor for
// any pass that must copy the pieces.
//
// Times are given by the wall clock and by the processor time of the process,
// split into user and system time; processor time stays meaningful on a
// machine shared with other work, and the system time is mostly the kernel
// handing out fresh memory. A benchmark tool for the Linux build machine,
// like the script that drives it.
//
// Usage: syslog_sniff_file FILE [--reference]

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_times.hpp"
#include "data_etl_engine/logs/syslog_sniffer.hpp"
#include "large_pages/large_pages.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::cpu_now;
using bench::CpuTimes;

struct Stopwatch {
  Clock::time_point wall = Clock::now();
  CpuTimes cpu = cpu_now();

  [[nodiscard]] double wall_ms() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - wall).count();
  }
  [[nodiscard]] CpuTimes cpu_ms() const {
    const CpuTimes now = cpu_now();
    return {now.user_ms - cpu.user_ms, now.system_ms - cpu.system_ms};
  }
};

double total(const CpuTimes& c) { return c.user_ms + c.system_ms; }

void print_times(const char* what, double wall_ms, const CpuTimes& cpu) {
  std::printf("%s: %.1f ms wall, %.1f ms cpu (%.1f user, %.1f sys)\n", what, wall_ms, total(cpu),
              cpu.user_ms, cpu.system_ms);
}

// The file's bytes, mapped read-only: no copy and no fresh memory, the pages
// come from the system's file cache. On the benchmark machine this beats
// reading into one buffer, even one of huge pages: that buffer is fresh
// memory, dear to obtain and to give back at exit (see RESULTS.md).
class FileText {
 public:
  FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText() {
    if (data_ != nullptr) munmap(data_, size_);
  }

  bool map(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(path);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return fail(path);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p == MAP_FAILED) {
        close(fd);
        return fail(path);
      }
      data_ = p;
    }
    close(fd);
    return true;
  }
  [[nodiscard]] const char* data() const { return static_cast<const char*>(data_); }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  static bool fail(const char* path) {
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    return false;
  }

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Lines end at "\n"; a final line without one still counts, an empty tail
// after the last "\n" does not (the same records an awk program sees).
// The list of lines, on large pages like the report's entries.
using LineList = std::vector<std::string_view, large_pages::Allocator<std::string_view>>;

LineList split_lines(const FileText& text) {
  LineList lines;
  lines.reserve(text.size() / 48 + 16);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* line = begin;
  const char* p = begin;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a mask of the line feeds among them, then one
  // line per set bit. Lines are short, so this beats one memchr call a line.
  const __m128i feed = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
         mask != 0; mask &= mask - 1) {
      const char* nl = p + std::countr_zero(mask);
      lines.emplace_back(line, static_cast<std::size_t>(nl - line));
      line = nl + 1;
    }
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') {
      lines.emplace_back(line, static_cast<std::size_t>(p - line));
      line = p + 1;
    }
  }
  if (line < end) {
    lines.emplace_back(line, static_cast<std::size_t>(end - line));
  }
  return lines;
}

struct Counts {
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t piece_bytes = 0;  // keeps the split from being optimised away
};

// The same split rule as the sniffer, without copying the pieces.
Counts reference_pass(const LineList& lines) {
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

// Bytes of memory the report owns: the entries and their texts, which the
// sniffer packs side by side into large blocks. An entry's text runs from its
// timestamp to the end of its message.
std::size_t report_bytes(const data_etl_engine::SyslogSniffReport& report) {
  std::size_t bytes = report.entries.capacity() * sizeof(data_etl_engine::SyslogEntry);
  for (const auto& e : report.entries) {
    const std::string_view message = e.message();
    bytes += static_cast<std::size_t>(message.data() + message.size() - e.timestamp().data());
  }
  return bytes;
}

// Writes one byte per 4 KiB into `bytes` of fresh memory of the kind the
// report uses (large pages where offered): the cost that the system charges
// for memory the process has not used before, paid by any pass that must hold
// owned copies of that size.
void print_fresh_memory_cost(std::size_t bytes) {
  const Stopwatch watch;
  auto* const data = static_cast<char*>(large_pages::allocate(bytes));
  for (std::size_t i = 0; i < bytes; i += 4096) data[i] = static_cast<char>(i);
  const double wall_ms = watch.wall_ms();
  const CpuTimes cpu = watch.cpu_ms();
  std::array<char, 96> what{};
  std::snprintf(what.data(), what.size(),
                "first touch of %.2f GB of new memory (what the report owns)",
                static_cast<double>(bytes) / 1e9);
  print_times(what.data(), wall_ms, cpu);
  volatile char sink = data[bytes / 8192 * 4096];
  static_cast<void>(sink);
  large_pages::deallocate(data, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const Stopwatch process;
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--reference") != 0)) {
    std::fputs("usage: syslog_sniff_file FILE [--reference]\n", stderr);
    return 2;
  }
  FileText text;
  const Stopwatch map_watch;
  if (!text.map(argv[1])) return 1;
  const double map_wall_ms = map_watch.wall_ms();
  const CpuTimes map_cpu = map_watch.cpu_ms();
  const Stopwatch split_watch;
  const LineList lines = split_lines(text);
  const double split_wall_ms = split_watch.wall_ms();
  const CpuTimes split_cpu = split_watch.cpu_ms();

  const Stopwatch sniff_watch;
  const auto report = data_etl_engine::sniff_lines(lines);
  const double sniff_wall_ms = sniff_watch.wall_ms();
  const CpuTimes sniff_cpu = sniff_watch.cpu_ms();

  std::printf("lines %llu errors %llu warnings %llu\n",
              static_cast<unsigned long long>(report.lines_processed),
              static_cast<unsigned long long>(report.errors),
              static_cast<unsigned long long>(report.warnings));
  print_times("map file", map_wall_ms, map_cpu);
  print_times("split into lines", split_wall_ms, split_cpu);
  print_times("sniff_lines", sniff_wall_ms, sniff_cpu);
  std::printf("sniff_lines by its own clock: %.0f lines/s\n", report.throughput_lines_per_sec);

  if (argc == 3) {
    const Stopwatch ref_watch;
    const Counts ref = reference_pass(lines);
    const double ref_wall_ms = ref_watch.wall_ms();
    const CpuTimes ref_cpu = ref_watch.cpu_ms();
    print_times("reference split", ref_wall_ms, ref_cpu);
    std::printf("reference counts: errors %llu warnings %llu, %llu message bytes\n",
                static_cast<unsigned long long>(ref.errors),
                static_cast<unsigned long long>(ref.warnings),
                static_cast<unsigned long long>(ref.piece_bytes));
    std::printf("sniff_lines / reference: %.2f wall, %.2f cpu\n", sniff_wall_ms / ref_wall_ms,
                total(sniff_cpu) / total(ref_cpu));
    print_fresh_memory_cost(report_bytes(report));
  }
  print_times("process", process.wall_ms(), process.cpu_ms());
  std::fflush(stdout);
  // Millions of entries would take a noticeable time to destroy one by one;
  // the process is ending, so leave the memory to the system.
  std::_Exit(0);
}
