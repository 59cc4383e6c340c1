// No secret reaches a file of the data directory: not as it was entered, not URL-encoded, and
// not hidden inside base64.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <map>

#include "model/json_io.hpp"
#include "protocol/url.hpp"
#include "store/project_store.hpp"
#include "store/secret_store.hpp"
#include "leaks.hpp"
#include "temp_dir.hpp"
#include "util/base64.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

std::string fresh_private_key_pem() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// The longest line of a PEM block's body: what a leak of the key would show.
std::string pem_body_line(const std::string& pem) {
  std::string best, line;
  for (char c : pem + "\n") {
    if (c == '\n') {
      if (line.find("-----") == std::string::npos && line.size() > best.size()) best = line;
      line.clear();
    } else {
      line += c;
    }
  }
  return best;
}

TEST(SecretsOnDisk, NoSecretReachesAnyFileOfTheDataDirectory) {
  test::TempDir dir{"kx-secrets-"};
  ProjectStore store = ProjectStore::open(dir.path()).value();
  SecretStore secrets;
  Project p = store.create_project("Leaky?").value();
  p = store.create_setup(p.id, "M2M", WorkflowId::client_credentials).value();
  const kx::Setup& setup = p.setups[1];

  const std::string project_secret = "project-secret-7Qx";
  const std::string setup_secret = "setup secret:+/&=~";
  const std::string project_key = fresh_private_key_pem();
  const std::string setup_key = fresh_private_key_pem();
  secrets.set_client_secret({HolderKind::project, p.id}, project_secret);
  secrets.set_client_secret({HolderKind::setup, setup.id}, setup_secret);
  ASSERT_TRUE(secrets.set_private_key({HolderKind::project, p.id}, project_key));
  ASSERT_TRUE(secrets.set_private_key({HolderKind::setup, setup.id}, setup_key));

  const std::string access_token = "at-9d8f7e6c5b4a";
  const std::string refresh_token = "rt-1a2b3c4d5e6f";
  const std::string id_token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJlLWlk";
  const std::string assertion = "eyJhbGciOiJFUzI1NiJ9.eyJpc3MiOiJtMm0ifQ.YXNzZXJ0aW9uLXNpZw";
  const std::string password = "hunter2-pass";
  const std::string cookies[] = {"cookie-val-1", "cookie-val-2", "cookie-val-3", "cookie-val-4"};
  std::string basic = "Basic " + base64_encode(form_urlencode("m2m") + ":" + form_urlencode(setup_secret));

  // A run as the engine leaves it in memory after its steps were sent: values filled in.
  kx::Run run = store.create_run(setup.id).value();
  kx::Step& token = run.steps[1];
  token.request = HttpRequest{
      "POST",
      "https://id.example.com/token?client_secret=" + form_urlencode(setup_secret),
      {Param{"Authorization", basic, {}, true, Fill::basic_auth}},
      {Param{"grant_type", "client_credentials", {}, false, {}},
       Param{"client_secret", setup_secret, {}, true, Fill::client_secret},
       Param{"client_assertion", assertion, {}, false, {}},
       Param{"refresh_token", refresh_token, Source{"refresh_token", 2}, true, {}}}};
  token.response = HttpResponse{200, 9, "application/json",
                                Json{{"access_token", access_token}, {"refresh_token", refresh_token},
                                     {"id_token", id_token}, {"token_type", "Bearer"}}.dump(2)};
  Hop back;
  back.lane = Lane::back;
  back.kind = "token";
  back.method = "POST";
  back.url = token.request->url;
  back.body = "grant_type=client_credentials&client_secret=" + form_urlencode(setup_secret) +
              "&client_assertion=" + assertion;
  back.request_headers = {{"Authorization", basic}};
  back.status = 200;
  Hop front;
  front.kind = "Document";
  front.url = "https://rp.example.com/cb?code=abc&id_token=" + id_token + "#access_token=" + access_token;
  front.location = "https://rp.example.com/next?refresh_token=" + refresh_token;
  front.body = "access_token=" + access_token + "&token_type=bearer\n";
  front.request_headers = {{"authorization", "Bearer " + access_token}};
  front.cookies_sent = {Cookie{"sid", {}, {}, cookies[0]}};
  front.cookies_set = {Cookie{"sid", {"path=/"}, {}, cookies[1]}};
  token.hops = {back, front};
  run.config.client.extra_token = {Param{"client_secret", project_secret, {}, false, {}},
                                   Param{"assertion", assertion, {}, false, {}}};
  run.artifacts.tokens = Json{{"access_token", access_token}, {"refresh_token", refresh_token}, {"id_token", id_token}};
  run.artifacts.assertion = assertion;
  run.artifacts.redirect_url = front.url;
  ASSERT_TRUE(store.save_run(run));

  // A browser step's raw events: cookies and a posted password, in postData and postDataEntries.
  std::string form = "username=u%40example.com&password=" + password + "&remember=1";
  std::vector<Json> events = {
      Json::parse(R"({"method":"Network.requestWillBeSent","params":{"requestId":"1","request":{
        "url":"https://id.example.com/login","method":"POST","postData":)" + Json(form).dump() + R"(,
        "postDataEntries":[{"bytes":")" + base64_encode(form.substr(0, 20)) + R"("},{"bytes":")" +
                  base64_encode(form.substr(20)) + R"("}],
        "headers":{"Cookie":"sid=)" + cookies[0] + R"(; theme=dark","Content-Type":"application/x-www-form-urlencoded"}}}})"),
      Json::parse(R"({"method":"Network.responseReceivedExtraInfo","params":{"requestId":"1",
        "headers":{"set-cookie":"sid=)" + cookies[1] + R"(; Path=/; HttpOnly\nother=)" + cookies[2] + R"("},
        "headersText":"HTTP/1.1 302 Found\r\nSet-Cookie: sid=)" + cookies[1] + R"(\r\n"}})"),
      Json::parse(R"({"method":"Network.requestWillBeSentExtraInfo","params":{"requestId":"1",
        "associatedCookies":[{"blockedReasons":[],"cookie":{"name":"sid","value":")" + cookies[3] + R"(",
        "domain":"id.example.com","path":"/"}}],
        "blockedCookies":[{"cookieLine":"late=)" + cookies[2] + R"("}]}})"),
  };
  std::vector<std::string> recorded;
  for (const Json& event : events) recorded.push_back(event.dump());
  ASSERT_TRUE(store.write_step_events(run, StepKey::token, recorded));
  // An export of the project lands in the data directory too.
  test::spit(dir / "export.kestrelix.json", store.export_project(p.id).value());
  // And the projects file is saved once more after everything.
  ASSERT_TRUE(store.rename_project(p.id, "Leaky"));

  std::map<std::string, std::string> named = {
      {"project client secret", project_secret}, {"setup client secret", setup_secret},
      {"project private key", pem_body_line(project_key)}, {"setup private key", pem_body_line(setup_key)},
      {"access token", access_token}, {"refresh token", refresh_token}, {"id token", id_token},
      {"assertion", assertion}, {"password", password}};
  for (int i = 0; i < 4; ++i) named["cookie " + std::to_string(i + 1)] = cookies[i];

  // Positive control: the unmasked input held every one of them.
  std::string input = json::to_compact(store.get_live_run(run.id).value()) + Json(events).dump() + project_key + setup_key;
  for (const auto& [what, secret] : named) EXPECT_TRUE(test::holds_secret(input, secret)) << "the input lacks the " << what;
  EXPECT_TRUE(test::holds_secret(Json(events).dump(), password));
  EXPECT_TRUE(test::holds_secret(base64_encode(form.substr(20)), password)) << "the second entry alone hides the password";

  auto files = test::files_under(dir.path());
  ASSERT_GE(files.size(), 4u);
  for (const auto& name : files) {
    std::string text = test::slurp(dir / name);
    for (const auto& [what, secret] : named) EXPECT_FALSE(test::holds_secret(text, secret)) << "the " << what << " is in " << name;
  }
}

}  // namespace
}  // namespace kx
