#pragma once
// Test support: a fixture base that starts tests/support/http_test_server.mjs once per suite. Its
// peers are local, so a proxy from the environment must not come between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "node_process.hpp"

namespace kx::test {

class LocalHttpServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* np = std::getenv("no_proxy");
    std::string value = "127.0.0.1,localhost";
    if (np != nullptr && *np != '\0') value += std::string(",") + np;
    setenv("no_proxy", value.c_str(), 1);
    auto p = NodeProcess::start(source_dir() + "/tests/support/http_test_server.mjs");
    ASSERT_TRUE(p.has_value()) << p.error();
    server_.emplace(std::move(*p));
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_.has_value()); }

  // The port of one of the server's listeners, by the name its ready line gives it.
  static int port(const std::string& name) { return server_->ready().at(name).get<int>(); }
  static std::string url(const std::string& port_name, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port(port_name)) + path;
  }
  static std::string raw(const std::string& path) { return url("raw", path); }
  static std::string host_line() { return "Host: 127.0.0.1:" + std::to_string(port("raw")); }

  static inline std::optional<NodeProcess> server_;
};

}  // namespace kx::test
