#pragma once
// Benchmark support: runs the registered benchmarks with repetitions, keeps the median of each,
// and prints "ratio: X" (ours over the reference, the largest when there are several pairs) as the last line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kx::test {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the figures are read by people and scripts alike.
  MedianReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// One ratio: our benchmark's median over its reference's (benchmark names).
struct RatioPair {
  std::string ours, reference;
};

// Call from main after registering benchmarks. With several pairs, each pair's medians and
// ratio are printed, and the last line is the largest ratio.
inline int run_and_report_ratios(int argc, char** argv, const std::vector<RatioPair>& pairs, int repetitions = 15) {
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.push_back(reps.data());
  args.push_back(aggregates.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double largest = 0;
  for (const RatioPair& pair : pairs) {
    auto a = reporter.medians.find(pair.ours), b = reporter.medians.find(pair.reference);
    if (a == reporter.medians.end() || b == reporter.medians.end() || b->second <= 0) {
      std::printf("ratio: unavailable\n");
      return 1;
    }
    double ratio = a->second / b->second;
    std::printf("%s median %.3f, %s median %.3f", pair.ours.c_str(), a->second, pair.reference.c_str(), b->second);
    if (pairs.size() > 1) std::printf(", ratio %.3f", ratio);
    std::printf("\n");
    if (ratio > largest) largest = ratio;
  }
  std::printf("ratio: %.3f\n", largest);
  return 0;
}

inline int run_and_report_ratio(int argc, char** argv, const std::string& ours, const std::string& reference,
                                int repetitions = 15) {
  return run_and_report_ratios(argc, argv, {{ours, reference}}, repetitions);
}

// run_and_report_ratios with the rounds of all benchmarks in random order, so that ours and the
// reference share whatever the machine does meanwhile.
inline int run_interleaved_and_report_ratios(int argc, char** argv, const std::vector<RatioPair>& pairs,
                                             int repetitions) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  return run_and_report_ratios(static_cast<int>(args.size()), args.data(), pairs, repetitions);
}

}  // namespace kx::test
