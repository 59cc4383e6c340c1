// Reading and writing a run file of 5,000 hops in both forms, beside nlohmann's parse and dump of
// the same text. The ratio is our reader of the pretty run file over nlohmann's parse of it.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench_ratio.hpp"
#include "model/json_io.hpp"
#include "model/run.hpp"
#include "sample_runs.hpp"

namespace {

// The run is built on the first call and kept until the process ends, so both texts and both of
// our write benchmarks work from the same object.
const kx::Run& sample() {
  static const kx::Run run = kx::test::run_with_hops(5000);
  return run;
}
const std::string& pretty_text() {
  static const std::string text = kx::json::to_pretty(sample());
  return text;
}
const std::string& compact_text() {
  static const std::string text = kx::json::to_compact(sample());
  return text;
}

void ours_read_pretty(benchmark::State& state) {
  for (auto _ : state) {
    auto run = kx::json::from_text<kx::Run>(pretty_text());
    // A read that gives no run is reported as an error with the reader's own message, so it can't
    // pass for a fast read.
    if (!run) state.SkipWithError(run.error().c_str());
    benchmark::DoNotOptimize(run);
  }
  // Iterations times the length of the text lets the library print a throughput beside the time,
  // which can be compared with the same figure for nlohmann's parse.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pretty_text().size()));
}
void nlohmann_parse_pretty(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(pretty_text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pretty_text().size()));
}
void ours_read_compact(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kx::json::from_text<kx::Run>(compact_text()));
}
void nlohmann_parse_compact(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(compact_text()));
}
void ours_write_pretty(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kx::json::to_pretty(sample()));
}
void nlohmann_dump_pretty(benchmark::State& state) {
  // Parsed before the loop, so that only the dump is timed. The argument 2 indents each level by
  // two spaces.
  const auto value = nlohmann::json::parse(pretty_text());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
}
void ours_write_compact(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kx::json::to_compact(sample()));
}
void nlohmann_dump_compact(benchmark::State& state) {
  // The pretty text serves here too, because whitespace between tokens isn't part of the parsed
  // value. dump() without an argument then writes everything on one line.
  const auto value = nlohmann::json::parse(pretty_text());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
}

BENCHMARK(ours_read_pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse_pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_read_compact)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse_compact)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_write_pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_dump_pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_write_compact)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_dump_compact)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Asking for both sizes also builds the sample run and both texts here, before a benchmark
  // starts. Without this, the first timed iteration to need them would include that work.
  std::printf("run file of 5000 hops: %zu bytes pretty, %zu bytes compact\n", pretty_text().size(),
              compact_text().size());
  // The two names must stay those of the registered functions above.
  return kx::test::run_and_report_ratio(argc, argv, "ours_read_pretty", "nlohmann_parse_pretty");
}
