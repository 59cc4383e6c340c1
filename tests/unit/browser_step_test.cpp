// The browser step against real headless Chromium and against the fake browser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser/browser_step.hpp"
#include "browser_env.hpp"

namespace kx {
namespace {

using test::BrowserWorldTest;

class ChromiumStepTest : public BrowserWorldTest {
 protected:
  static inline Runtime runtime{4, 4};
};

TEST_F(ChromiumStepTest, CatchesANavigationToTheCatchUrl) {
  BrowserStepSeams seams;
  seams.linger = std::chrono::milliseconds(0);
  set_browser_step_seams(seams);
  auto [sender, receiver] = cancel_channel();
  auto result = test::run_on_workers(runtime, run_browser_step(test::headless_chromium(), "http://127.0.0.1:9/cb?code=abc&state=xyz",
                                                      "http://127.0.0.1:9/cb", receiver, 1234, false));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->end, BrowserEnd(BrowserEndRedirect{"http://127.0.0.1:9/cb?code=abc&state=xyz"}));
  EXPECT_FALSE(result->session_id.empty());
  EXPECT_EQ(result->started_ms, 1234u);
  EXPECT_FALSE(result->events.empty());
  for (const auto& e : result->events) std::cerr << e.value("method", "?") << "\n";
}

}  // namespace
}  // namespace kx
