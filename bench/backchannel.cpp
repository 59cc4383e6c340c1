// A client-credentials send_step against the local provider, beside the work it cannot avoid done
// bare in the same process: a libcurl POST of the same token request (a new handle each round, as
// exchange does) and an atomic write of a file the size of the run file. Rounds are interleaved;
// the ratio is the median of send_step over the median of the bare work.
#include <curl/curl.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "util/runtime.hpp"
#include "app/state.hpp"
#include "protocol/url.hpp"
#include "commands/driver.hpp"
#include "store/atomic_write.hpp"
#include "temp_dir.hpp"
#include "test_provider.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the samples by value, so sorting leaves the caller's vector in the order it was measured.
// With an even count it gives the upper of the two middle values: 300 samples yield index 150, the
// 151st smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// libcurl may hand over the body in several pieces, so each is appended. Returning any count other
// than size * n would make libcurl fail the transfer with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

bool bare_post(const std::string& url, const std::string& body) {
  CURL* curl = curl_easy_init();
  std::string answer;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
  // A header name with nothing after the colon makes libcurl leave out its own Expect header, so
  // no wait for "100 Continue" can enter the timing.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl keeps only the pointer here, so body has to outlive the perform call. Setting it also
  // turns the request into a POST.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kestrelix/0.1.0");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle refers to this list during the transfer, so it is freed only after perform has
  // returned.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // An error answer can come back faster than a real token, so a round counts only with status 200
  // and an access_token in the body.
  return rc == CURLE_OK && status == 200 && answer.find("access_token") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  auto provider = kx::test::TestProvider::start();
  if (!provider) {
    std::printf("the provider did not start: %s\nratio: unavailable\n", provider.error().c_str());
    return 1;
  }
  const auto& op = provider->info();
  kx::test::TempDir dir{"kx-bench-backchannel-"};
  kx::AppState state{kx::ProjectStore::open(dir.path()).value()};
  kx::Runtime runtime{2, 4};

  kx::Project p = state.with_store([](kx::ProjectStore& s) { return s.create_project("Bench"); }).value();
  state.with_store([&](kx::ProjectStore& s) {
    return s.update_project_config(p.id, "", kx::Endpoints{op.issuer, "", op.token_endpoint, "", "", ""});
  }).value();
  kx::ClientSettings settings = p.settings;
  settings.client_id = op.post.client_id;
  settings.scope = "";
  // Sends the id and secret as form fields, the same shape as the hand-built body below.
  settings.client_auth = kx::ClientAuth::client_secret_post;
  state.with_store([&](kx::ProjectStore& s) { return s.update_project_settings(p.id, settings); }).value();
  p = state.with_store([&](kx::ProjectStore& s) { return s.create_setup(p.id, "M2M", kx::WorkflowId::client_credentials); }).value();
  // A new project already has a setup of its own, so the client-credentials one just added is
  // taken from the back.
  std::string setup = p.setups.back().id;
  (void)state.with_secrets([&](kx::SecretStore& s) { s.set_client_secret({kx::HolderKind::project, p.id}, op.post.client_secret); });
  kx::Run run = state.with_store([&](kx::ProjectStore& s) { return s.create_run(setup); }).value();

  auto ours = [&] {
    auto r = runtime.run_blocking_task(kx::send_step(state, run.id, kx::StepKey::token, std::nullopt));
    return r && r->steps[1].status == kx::StepStatus::ok;
  };
  // The same send_step driven on this thread, without the hand-over into the run time and back.
  boost::asio::io_context here;
  auto ours_here = [&] {
    auto f = boost::asio::co_spawn(here, kx::send_step(state, run.id, kx::StepKey::token, std::nullopt),
                                   boost::asio::use_future);
    // A context whose run() has finished stays stopped. Without restart(), the next run() would
    // return at once, the coroutine would not execute and f.get() would block for good.
    here.restart();
    here.run();
    auto r = f.get();
    return r && r->steps[1].status == kx::StepStatus::ok;
  };
  // This first send also leaves a run file holding a finished token step, which the size read
  // below depends on.
  if (!ours()) {
    std::printf("send_step did not succeed\nratio: unavailable\n");
    return 1;
  }
  std::size_t run_file_size = std::filesystem::file_size(dir / "runs" / p.id / (run.id + ".json"));
  std::string same_size(run_file_size, 'x');
  std::string body = "grant_type=client_credentials&client_id=" + kx::form_urlencode(op.post.client_id) +
                     "&client_secret=" + kx::form_urlencode(op.post.client_secret);
  auto bare = [&] {
    // The result is kept rather than returned early, so the file write happens even when the POST
    // failed.
    bool ok = bare_post(op.token_endpoint, body);
    return kx::write_file_atomic(dir / "bare.json", same_size).has_value() && ok;
  };

  std::vector<double> ours_ms, bare_ms, here_ms;
  auto time = [](auto&& fn, std::vector<double>& into) {
    auto t0 = Clock::now();
    if (!fn()) std::abort();
    // The clock is read before push_back runs, so growth of the vector is not counted in the
    // round.
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  };
  for (int i = 0; i < 20; ++i) {  // warm-up
    ours();
    bare();
  }
  for (int i = 0; i < rounds; ++i) {
    // Odd rounds go ours, bare, here and even rounds bare, here, ours, so none of the three keeps
    // the same place and drift or warm caches do not favour one side.
    if (i % 2) {
      time(ours, ours_ms);
      time(bare, bare_ms);
      time(ours_here, here_ms);
    } else {
      time(bare, bare_ms);
      time(ours_here, here_ms);
      time(ours, ours_ms);
    }
  }
  double a = median(ours_ms), b = median(bare_ms), c = median(here_ms);
  std::printf("run file %zu bytes, %d rounds each\n", run_file_size, rounds);
  std::printf("send_step on this thread median %.3f ms (%.3f of the bare work)\n", c, c / b);
  std::printf("send_step (client credentials) median %.3f ms; bare curl POST + atomic write median %.3f ms\n", a, b);
  // For example, medians of 3.0 ms for send_step and 2.0 ms for the bare work print 1.500.
  std::printf("ratio: %.3f\n", a / b);
  return 0;
}
