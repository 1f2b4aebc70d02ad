// Hashes a 1 GiB buffer with the project's SHA-256 and prints the throughput
// in the units of `openssl speed` (1000s of bytes per second), best of
// several rounds, twice: by the processor time of this process (what
// `openssl speed` divides by unless given -elapsed, and what stays stable on a
// busy machine) and by the wall clock.
//
// Usage: sha256_throughput [ROUNDS]   (default 3)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "digest/sha256.hpp"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  constexpr std::size_t SIZE = std::size_t{1} << 30;
  std::vector<std::uint8_t> buffer(SIZE);
  std::uint32_t x = 0x9E3779B9u;
  for (auto& b : buffer) {  // cheap pseudo-random fill, so no page is left untouched
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  double best_wall_s = 1e300;
  double best_cpu_s = 1e300;
  std::string hex;
  for (int i = 0; i < rounds; ++i) {
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    hex = digest::sha256_hex(std::span<const std::uint8_t>(buffer));
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    const double cpu_s = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    best_wall_s = std::min(best_wall_s, dt.count());
    best_cpu_s = std::min(best_cpu_s, cpu_s);
  }
  const double size = static_cast<double>(SIZE);
  std::printf("sha256_hex of 1 GiB, best of %d (%s...):\n", rounds, hex.substr(0, 16).c_str());
  std::printf("cpu: %.2fk bytes/s\n", size / best_cpu_s / 1000.0);
  std::printf("wall: %.2fk bytes/s\n", size / best_wall_s / 1000.0);
  return 0;
}
