// Start-up: from starting the program to its page loaded and the page's script run (the program
// exits when the page's first command arrives), beside a bare program that shows the same
// embedded page in a GTK window with a WebKitGTK view (bench/bare/startup_bare.cpp). Both run
// under an Xvfb that the benchmark starts, in rounds interleaved at random, each with an empty
// HOME and data directory. Our figure with a data directory of 10,000 runs is printed as well.
// The ratio is ours (empty data directory) over the bare program's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_ratio.hpp"
#include "display.hpp"
#include "sample_runs.hpp"
#include "store/project_store.hpp"
#include "temp_dir.hpp"
#include "window_app.hpp"

namespace {

namespace fs = std::filesystem;
using kx::test::ChildProcess;
using kx::test::EnvChanges;

kx::test::Xvfb& xvfb() {
  static kx::test::Xvfb x = [] {
    auto started = kx::test::Xvfb::start();
    if (!started) {
      std::fprintf(stderr, "no Xvfb: %s\n", started.error().c_str());
      std::exit(1);
    }
    return std::move(*started);
  }();
  return x;
}

// A data directory with 10,000 run files, made once.
struct BigDataDir {
  kx::test::TempDir dir{"kx-bench-startup-runs-"};
  BigDataDir() {
    auto store = kx::ProjectStore::open(dir.path()).value();
    kx::Project p = store.create_project("Bench").value();
    p = store.create_setup(p.id, "M2M", kx::WorkflowId::client_credentials).value();
    kx::Run hops = kx::test::run_with_hops(12);
    for (int i = 0; i < 10000; ++i) {
      const kx::Setup& s = p.setups[static_cast<std::size_t>(i % 2)];
      kx::Run run = store.create_run(s.id).value();
      if (s.workflow == kx::WorkflowId::authorization_code) {
        run.steps[1].hops = hops.steps[0].hops;
        run.steps[1].status = kx::StepStatus::ok;
      }
      if (!store.save_run(run)) {
        // An exit, not an abort, so that an X server started already ends with the program.
        std::fprintf(stderr, "the data directory of 10,000 runs could not be written\n");
        std::exit(1);
      }
    }
  }
};

BigDataDir& big_data_dir() {
  static BigDataDir d;
  return d;
}

// One start of a program, timed from before it is started to its exit.
double start_once(const char* binary, const std::optional<fs::path>& data_dir) {
  kx::test::TempDir home("kx-bench-startup-home-");
  EnvChanges env = xvfb().program_env(home.path());
  env["KESTRELIX_DATA_DIR"] = (data_dir ? *data_dir : home / "data").string();
  env["KESTRELIX_TEST_EXIT_ON_FIRST_COMMAND"] = "1";
  auto begin = std::chrono::steady_clock::now();
  auto p = ChildProcess::start({binary}, env, "/dev/null");
  if (!p) return -1;
  auto status = p->wait(60000);
  auto end = std::chrono::steady_clock::now();
  if (!status || *status != 0) return -1;
  return std::chrono::duration<double>(end - begin).count();
}

void run_rounds(benchmark::State& state, const char* binary, std::optional<fs::path> data_dir) {
  for (auto _ : state) {
    double seconds = start_once(binary, data_dir);
    if (seconds < 0) {
      state.SkipWithError("the program did not start and exit cleanly");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

void kestrelix_start(benchmark::State& state) { run_rounds(state, kx::test::window_app(), std::nullopt); }
void bare_webview_start(benchmark::State& state) { run_rounds(state, KX_BENCH_BARE, std::nullopt); }
void kestrelix_start_10000_runs(benchmark::State& state) {
  run_rounds(state, kx::test::window_app(), big_data_dir().dir.path());
}

BENCHMARK(kestrelix_start)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_webview_start)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(kestrelix_start_10000_runs)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::printf("display %s; a data directory of 10,000 runs in %s\n", xvfb().display().c_str(),
              big_data_dir().dir.path().c_str());
  return kx::test::run_interleaved_and_report_ratios(argc, argv, {{"kestrelix_start", "bare_webview_start"}}, 31);
}
