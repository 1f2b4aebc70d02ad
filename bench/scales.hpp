#pragma once

// The input sizes the engine benchmarks run at (a thousand, a hundred
// thousand and ten million records), timed by the benchmark itself around
// the engine call alone.

#include <benchmark/benchmark.h>

namespace bench {

inline void at_engine_scales(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(100'000)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
