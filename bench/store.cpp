// Opening a data directory of 10,000 run files and listing one setup's runs, beside reading the
// same files raw (as cat would) in the same process. The ratio is open over raw read. Beside them,
// what one list_runs costs in that store: for a setup of 2,500 runs and for one of 5.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench_ratio.hpp"
#include "model/json_io.hpp"
#include "sample_runs.hpp"
#include "store/project_store.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct DataDir {
  kx::test::TempDir dir{"kx-bench-store-"};
  std::string setup_id;
  std::string small_setup_id;
  std::vector<fs::path> files;
  std::size_t bytes = 0;

  DataDir() {
    auto store = kx::ProjectStore::open(dir.path()).value();
    kx::Project p = store.create_project("Bench").value();
    p = store.create_setup(p.id, "M2M", kx::WorkflowId::client_credentials).value();
    p = store.create_setup(p.id, "S2S", kx::WorkflowId::jwt_bearer).value();
    p = store.create_setup(p.id, "Code 2", kx::WorkflowId::authorization_code).value();
    p = store.create_setup(p.id, "Few", kx::WorkflowId::client_credentials).value();
    setup_id = p.setups[0].id;
    small_setup_id = p.setups[4].id;
    // A mixture of runs as they come: mostly back-channel runs of a few steps, and sign-ins with
    // a dozen browser hops.
    for (int i = 0; i < 10000; ++i) {
      const kx::Setup& s = p.setups[static_cast<std::size_t>(i % 4)];
      kx::Run run = store.create_run(s.id).value();
      if (s.workflow == kx::WorkflowId::authorization_code) {
        kx::Run hops = kx::test::run_with_hops(12);
        run.steps[1].hops = hops.steps[0].hops;
        run.steps[1].status = kx::StepStatus::ok;
      } else {
        kx::Hop hop;
        hop.lane = kx::Lane::back;
        hop.kind = "token";
        hop.method = "POST";
        hop.url = "https://login.example.com/tenant/oauth2/v2.0/token";
        hop.status = 200;
        hop.body = "grant_type=client_credentials&scope=api&client_id=m2m&client_secret=%E2%80%B9client+secret%E2%80%BA";
        hop.ms = 41;
        hop.request_headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        hop.response_headers = {{"content-type", "application/json; charset=utf-8"}, {"cache-control", "no-store"}};
        run.steps.back().hops = {hop};
        run.steps.back().status = kx::StepStatus::ok;
        run.artifacts.tokens = nlohmann::json{{"access_token", "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.e30.sig"},
                                              {"expires_in", 3599}, {"token_type", "Bearer"}};
      }
      if (!store.save_run(run)) std::abort();
      files.push_back(dir / "runs" / p.id / (run.id + ".json"));
    }
    for (int i = 0; i < 5; ++i) files.push_back(dir / "runs" / p.id / (store.create_run(small_setup_id).value().id + ".json"));
    for (const auto& f : files) bytes += fs::file_size(f);
  }
};

DataDir& data() {
  static DataDir d;
  return d;
}

void open_and_list(benchmark::State& state) {
  for (auto _ : state) {
    auto store = kx::ProjectStore::open(data().dir.path());
    if (!store) state.SkipWithError("open failed");
    auto runs = store->list_runs(data().setup_id);
    if (!runs || runs->size() != 2500) state.SkipWithError("wrong run list");
    benchmark::DoNotOptimize(runs);
  }
}

void raw_read(benchmark::State& state) {
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    std::size_t total = 0;
    // The same listing and the same whole-file reads, with nothing made of the bytes.
    for (const auto& e : fs::directory_iterator(data().files.front().parent_path())) {
      int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::size_t>(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
}

// One store opened on the data directory, listed again and again.
const kx::ProjectStore& opened() {
  static kx::ProjectStore store = kx::ProjectStore::open(data().dir.path()).value();
  return store;
}

void list(benchmark::State& state, const std::string& setup, std::size_t runs) {
  for (auto _ : state) {
    auto listed = opened().list_runs(setup);
    if (!listed || listed->size() != runs) state.SkipWithError("wrong run list");
    benchmark::DoNotOptimize(listed);
  }
}
void list_runs_2500(benchmark::State& state) { list(state, data().setup_id, 2500); }
void list_runs_5(benchmark::State& state) { list(state, data().small_setup_id, 5); }

BENCHMARK(open_and_list)->Unit(benchmark::kMillisecond);
BENCHMARK(list_runs_2500)->Unit(benchmark::kMicrosecond);
BENCHMARK(list_runs_5)->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_read)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::printf("data directory: %zu run files, %zu bytes\n", data().files.size(), data().bytes);
  return kx::test::run_and_report_ratio(argc, argv, "open_and_list", "raw_read", 9);
}
