// The discovery commands through the router against the real provider on 127.0.0.1, and against a
// local server that holds its answer back, so that the store can change while the fetch is under
// way.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "command_harness.hpp"
#include "temp_dir.hpp"
#include "test_provider.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;
using test::app_error_json;

// One HTTP answer on 127.0.0.1, given only once release() is called.
class HeldServer {
 public:
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname then reads
  // back. The socket already listens when the constructor returns, so url() can be used at once,
  // even before the thread reaches accept.
  explicit HeldServer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last: the thread uses fd_ and the two promises. The promises are declared after
    // thread_, but they are built before the constructor's body runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~HeldServer() {
    // Must come before join, as serve may be waiting for the release, for instance when a failed
    // assertion has left the test early. join returns once serve has dealt with its one
    // connection, so each server needs a client that connects.
    release();
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // Waits until the request has arrived.
  bool wait_request() { return requested_.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
  void release() {
    // The test releases and the destructor releases again; a second set_value on the same promise
    // would throw.
    std::call_once(released_once_, [&] { released_.set_value(); });
  }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    std::string got;
    // Reads until the empty line that ends the headers, which is the whole of a GET request. The
    // mark may be split between two reads, so the search runs over the text gathered so far.
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    // From here on the test knows that the command is past its first checks and inside the fetch.
    requested_.set_value();
    // Keeps the connection open without an answer, which holds the command in its fetch while the
    // test changes the store.
    released_.get_future().wait();
    std::string answer = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body_.size(), body_);
    ssize_t ignored = ::write(c, answer.data(), answer.size());
    (void)ignored;
    ::close(c);
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Set by the serving thread and waited for by the test. A promise gives out its future only
  // once, so wait_request is good for one call per server.
  std::promise<void> requested_;
  std::promise<void> released_;
  std::once_flag released_once_;
};

// Each test starts with a project "Acme" and one run of its first setup, neither yet pointed at
// the provider. run_id and project_id are plain members, so a test can move them on to a new run.
class DiscoveryCommands : public test::ProviderSuite {
 protected:
  void SetUp() override {
    ProviderSuite::SetUp();
    Json p = h->ok("create_project", {{"name", "Acme"}});
    project_id = p["id"];
    Json run = h->ok("create_run", {{"setupId", p["setups"][0]["id"]}});
    run_id = run["id"];
  }
  const test::ProviderInfo& op() { return provider().info(); }
  Json endpoints_of_provider() {
    return {{"issuer", op().issuer},
            {"authorization_endpoint", op().authorization_endpoint},
            {"token_endpoint", op().token_endpoint},
            {"userinfo_endpoint", op().userinfo_endpoint},
            {"jwks_uri", op().jwks_uri},
            {"end_session_endpoint", op().end_session_endpoint}};
  }
  // Reads the run anew from the store, to compare it with what a command has answered.
  Json run_now() { return h->ok("get_run", {{"runId", run_id}}); }

  test::TempDir dir{"kx-discovery-"};
  std::optional<test::CommandHarness> h{std::in_place, dir.path()};
  std::string project_id, run_id;
};

TEST_F(DiscoveryCommands, DiscoverRunFillsTheEndpointsAndRecordsTheFetchInConfigure) {
  // The blanks around the URL are dropped but the slash at the end is kept as typed, as the next
  // line shows. The address fetched still has no double slash: it equals the provider's own
  // discovery URL.
  Json run = h->ok("discover_run", {{"runId", run_id}, {"url", "  " + op().issuer + "/ "}});
  EXPECT_EQ(run["discovery_url"], op().issuer + "/");
  Json endpoints = run["config"];
  Json want = endpoints_of_provider();
  // Goes key by key, so that the run's config may hold more than these six endpoints. The
  // project's config is compared as a whole further down.
  for (const auto& [key, value] : want.items()) EXPECT_EQ(endpoints[key], value) << key;
  EXPECT_EQ(run["discovered"]["issuer"], op().issuer);
  const Json& configure = run["steps"][0];
  EXPECT_EQ(configure["summary"], "well-known fetched");
  EXPECT_EQ(configure["error"], nullptr);
  // The doubled braces are how fmt writes a single brace.
  EXPECT_EQ(configure["request"], Json::parse(fmt::format(R"({{"method":"GET","url":"{}","headers":[],"params":[]}})",
                                                          op().discovery_url)));
  ASSERT_EQ(configure["hops"].size(), 1u);
  EXPECT_EQ(configure["hops"][0]["kind"], "discovery");
  EXPECT_EQ(configure["hops"][0]["status"], 200);
  EXPECT_EQ(configure["response"]["status"], 200);
  EXPECT_EQ(run_now(), run);

  // A well-known URL is fetched as typed.
  run = h->ok("discover_run", {{"runId", run_id}, {"url", op().discovery_url}});
  EXPECT_EQ(run["steps"][0]["request"]["url"], op().discovery_url);
  EXPECT_EQ(run["discovery_url"], op().discovery_url);
}

TEST_F(DiscoveryCommands, AFailedFetchIsRecordedInTheRunNotAnswered) {
  // Nothing is expected to listen on port 1, so the connection is refused. With no HTTP answer
  // there is no hop to record, unlike the 404 below, which leaves one.
  Json run = h->ok("discover_run", {{"runId", run_id}, {"url", "http://127.0.0.1:1"}});
  const Json& configure = run["steps"][0];
  EXPECT_EQ(configure["status"], "failed");
  EXPECT_EQ(configure["summary"], "discovery failed");
  EXPECT_TRUE(configure["error"].get<std::string>().starts_with("could not connect (")) << configure["error"];
  EXPECT_EQ(configure["hops"], Json::array());
  // The URL is kept although its fetch failed, while the endpoints stay empty.
  EXPECT_EQ(run["discovery_url"], "http://127.0.0.1:1");
  EXPECT_EQ(run["config"]["issuer"], "");

  run = h->ok("discover_run", {{"runId", run_id}, {"url", op().issuer + "/nothing-here"}});
  EXPECT_EQ(run["steps"][0]["summary"], "discovery failed");
  EXPECT_TRUE(run["steps"][0]["error"].get<std::string>().starts_with("the provider answered 404"))
      << run["steps"][0]["error"];
  EXPECT_EQ(run["steps"][0]["hops"].size(), 1u);
}

TEST_F(DiscoveryCommands, DiscoverRunRefusesBeforeFetching) {
  // Taken as text before the refusals, so that the comparison after them shows a change in any
  // field.
  std::string before = run_now().dump();
  EXPECT_EQ(h->rejected("discover_run", {{"runId", run_id}, {"url", " \t"}}),
            app_error_json(ErrorCode::InvalidInput, "enter the issuer or the well-known URL"));
  EXPECT_EQ(h->rejected("discover_run", {{"runId", run_id}, {"url", "op.example"}}),
            app_error_json(ErrorCode::InvalidInput, "\"op.example\" is not a URL: relative URL without a base"));
  EXPECT_EQ(h->rejected("discover_run", {{"runId", "nope"}, {"url", op().issuer}}),
            app_error_json(ErrorCode::NotFound, "no run with id nope"));
  EXPECT_EQ(run_now().dump(), before);

  h.reset();
  h.emplace(dir.path());
  EXPECT_EQ(h->rejected("discover_run", {{"runId", run_id}, {"url", op().issuer}}),
            app_error_json(ErrorCode::NotLive,
                           "this run was read back from disk, where its tokens are not kept: it can be read, not "
                           "continued. Start a new run."));
}

TEST_F(DiscoveryCommands, DiscoverProjectStoresTheDocumentOrAnswersWhyNot) {
  // Unlike discover_run, which records a failed fetch in the run, this command answers with the
  // error and stores nothing.
  Json p = h->ok("discover_project", {{"id", project_id}, {"url", " " + op().issuer + " "}});
  EXPECT_EQ(p["discovery_url"], op().issuer);
  EXPECT_EQ(p["config"], endpoints_of_provider());
  EXPECT_EQ(p["discovered"]["token_endpoint"], op().token_endpoint);
  EXPECT_EQ(h->ok("list_projects")[0], p);
  // The file's text is kept as well as the answer, so a failure that wrote to disk would be
  // noticed.
  std::string saved = test::slurp(dir / "projects.json");

  // The well-known path is added to the path typed: /nothing-here becomes
  // /nothing-here/.well-known/openid-configuration, as the provider's message shows.
  EXPECT_EQ(h->rejected("discover_project", {{"id", project_id}, {"url", op().issuer + "/nothing-here"}}),
            app_error_json(ErrorCode::Failed, "the provider answered 404 invalid_request: unrecognized route or not "
                                              "allowed method (GET on /nothing-here/.well-known/openid-configuration)"));
  std::string refused = h->rejected("discover_project", {{"id", project_id}, {"url", "http://127.0.0.1:1/"}});
  EXPECT_TRUE(refused.starts_with(R"({"code":"failed","message":"could not connect ()")) << refused;
  EXPECT_EQ(h->rejected("discover_project", {{"id", project_id}, {"url", ""}}),
            app_error_json(ErrorCode::InvalidInput, "enter the issuer or the well-known URL"));
  EXPECT_EQ(h->rejected("discover_project", {{"id", "nope"}, {"url", op().issuer}}),
            app_error_json(ErrorCode::NotFound, "no project with id nope"));
  // Every failure left the project as it was.
  EXPECT_EQ(test::slurp(dir / "projects.json"), saved);
  EXPECT_EQ(h->ok("list_projects")[0], p);
}

TEST_F(DiscoveryCommands, TheStoreMayChangeWhileTheFetchIsUnderWay) {
  Json document = {{"issuer", "https://held"}, {"token_endpoint", "https://held/token"}};
  {
    // A project deleted meanwhile: nothing is stored.
    HeldServer server(document.dump());
    auto pending = h->start("discover_project", Json{{"id", project_id}, {"url", server.url()}}.dump());
    // The order matters in each of the three blocks: the store is changed only after the request
    // has arrived and before the release, so the change falls inside the fetch.
    ASSERT_TRUE(server.wait_request());
    EXPECT_EQ(h->call("delete_project", Json{{"id", project_id}}.dump()).json, "null");
    server.release();
    // The project was there when the command started, so this error shows that it is looked up
    // again once the fetch is done.
    EXPECT_EQ(pending.get().json, app_error_json(ErrorCode::NotFound, fmt::format("no project with id {}", project_id)));
    EXPECT_EQ(h->ok("list_projects"), Json::array());
  }
  // The first project is deleted, so the two blocks below work on a run of a new one.
  Json p = h->ok("create_project", {{"name", "B"}});
  run_id = h->ok("create_run", {{"setupId", p["setups"][0]["id"]}})["id"];
  {
    // A run edited meanwhile keeps the edit; the discovery sets only its own fields.
    HeldServer server(document.dump());
    auto pending = h->start("discover_run", Json{{"runId", run_id}, {"url", server.url()}}.dump());
    ASSERT_TRUE(server.wait_request());
    // The three values are a JSON array and are taken by position: state, nonce, code_verifier.
    Json edited = h->ok("update_run_values", {{"runId", run_id}, {"values", {"s", "n", "v"}}});
    EXPECT_EQ(edited["values"]["state"], "s");
    server.release();
    auto a = pending.get();
    ASSERT_TRUE(a.ok) << a.json;
    Json run = Json::parse(a.json);
    // A command that stored the copy it had read before the fetch would bring back the old values
    // here.
    EXPECT_EQ(run["values"], Json::parse(R"({"state":"s","nonce":"n","code_verifier":"v"})"));
    EXPECT_EQ(run["config"]["token_endpoint"], "https://held/token");
    EXPECT_EQ(run["steps"][0]["summary"], "well-known fetched");
  }
  {
    // A run deleted meanwhile answers not_found.
    HeldServer server(document.dump());
    auto pending = h->start("discover_run", Json{{"runId", run_id}, {"url", server.url()}}.dump());
    ASSERT_TRUE(server.wait_request());
    EXPECT_EQ(h->call("delete_run", Json{{"runId", run_id}}.dump()).json, "null");
    server.release();
    EXPECT_EQ(pending.get().json, app_error_json(ErrorCode::NotFound, fmt::format("no run with id {}", run_id)));
  }
}

}  // namespace
}  // namespace kx
