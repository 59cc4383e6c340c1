#pragma once
// Benchmark support for the page in the real window: the test program started through
// WebKitWebDriver on a data directory of the benchmark's, the one window a benchmark run keeps
// under an X server of its own, and rounds timed by the milliseconds a page script answers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "bench_ratio.hpp"
#include "display.hpp"
#include "webdriver.hpp"
#include "window_app.hpp"

namespace kx::test {

// The test program's window over `data_dir`, with HOME and the XDG folders in `home` (its output
// in home/output.log), once the page has started.
inline WebDriverSession::Expected<WebDriverSession> start_bench_window(const Xvfb& xvfb,
                                                                       const std::filesystem::path& home,
                                                                       const std::filesystem::path& data_dir) {
  EnvChanges env = xvfb.program_env(home);
  env["KESTRELIX_DATA_DIR"] = data_dir.string();
  SessionOptions options{window_app(), {"--automation"}, env, (home / "output.log").string()};
  auto session = WebDriverSession::start(options);
  if (!session) return session;
  if (auto ready = session->wait_for("return document.querySelector('#app')?.getAttribute('data-started')", 120000);
      !ready)
    return std::unexpected(ready.error());
  return session;
}

// The milliseconds a page script answered, or a failure text: the call's, or what the script
// answered instead of a number.
using RoundMs = std::variant<double, std::string>;
inline RoundMs round_ms(const WebDriverSession::Expected<nlohmann::json>& answer) {
  if (!answer) return answer.error();
  if (!answer->is_number()) return answer->dump();
  return answer->get<double>();
}

// The one window W of a benchmark run, made from its own X server on first use; none when the
// server did not start (said on stderr). W is made from the server and keeps it, so that the
// window's processes go before their server does.
template <class W>
std::optional<W>& bench_window() {
  static std::optional<W> w = []() -> std::optional<W> {
    auto x = Xvfb::start();
    if (!x) {
      std::fprintf(stderr, "the window did not start: %s\n", x.error().c_str());
      return std::nullopt;
    }
    return std::optional<W>(std::in_place, std::move(*x));
  }();
  return w;
}

// Times each iteration by what `round` answers; a failure text skips the benchmark with it.
template <class Round>
void time_rounds(benchmark::State& state, Round round) {
  for (auto _ : state) {
    RoundMs ms = round();
    if (auto* why = std::get_if<std::string>(&ms)) {
      state.SkipWithError(why->c_str());
      break;
    }
    state.SetIterationTime(std::get<double>(ms) / 1000.0);
  }
}

}  // namespace kx::test
