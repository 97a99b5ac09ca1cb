#include <benchmark/benchmark.h>

#include <cstdint>

#include "timing/timing.h"

// The figures each pass works out after its counter reading, and the conversion they are made
// of. The print that follows them is counted by bench/pass-cost.
namespace {

// Ticks and frequency: one frame at 10 MHz, and a first line's interval, counted from the
// counter's origin on a 3 GHz counter.
void BM_Convert(benchmark::State& state) {
  std::int64_t ticks = state.range(0);
  const std::int64_t frequency = state.range(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ticks);
    benchmark::DoNotOptimize(timing::ticksToMicroseconds(ticks, frequency));
  }
}
BENCHMARK(BM_Convert)->Args({166667, 10000000})->Args({9000000000000000001, 3000000000});

void BM_Step(benchmark::State& state) {
  timing::CarriedValues carried{10000000, 50000000000, 50000000000};
  std::int64_t qpcNow = 50000000000;
  std::uint64_t qpcVBlank = 50000000000;
  for (auto _ : state) {
    qpcNow += 166667;
    qpcVBlank += 166667;
    benchmark::DoNotOptimize(timing::stepPass(qpcNow, qpcVBlank - 1234, carried));
  }
}
BENCHMARK(BM_Step);

}  // namespace

BENCHMARK_MAIN();
