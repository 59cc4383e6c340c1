/*
 * Builds fixed records in memory for tests and benchmarks: a project, a run configuration, and a
 * run whose single step holds as many browser hops as asked for. Nothing is read from a clock or a
 * random source, so equal arguments give equal records. The three builders are independent of each
 * other and return by value, so a caller can change its copy freely.
 */
#pragma once
// Test and benchmark support: sample records: a project of a provider at id.example.com, a run
// configuration with every field a workflow may require, and a realistic run with many browser
// hops.
#include <string>
#include <utility>

#include "model/project.hpp"
#include "model/run.hpp"

namespace kx::test {

// A project whose provider was discovered at id.example.com, with its client's id and redirect URI
// and PKCE on; what else it holds is up to the test.
inline Project provider_project(std::string id, std::string name) {
  Project p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.discovery_url = "https://id.example.com/.well-known/openid-configuration";
  // These values go in by position, with the fourth and sixth left empty. As all are strings,
  // reordering the fields of the target type would still compile and put them in the wrong places.
  p.config = {"https://id.example.com", "https://id.example.com/authorize", "https://id.example.com/token", "",
              "https://id.example.com/jwks", ""};
  // The token endpoint and issuer repeat the strings in config above; change them together so that
  // the two views of the provider agree.
  p.discovered["token_endpoint"] = "https://id.example.com/token";
  p.discovered["issuer"] = "https://id.example.com";
  p.settings.client_id = "kestrelix-app";
  p.settings.redirect_uri = "http://127.0.0.1:8400/cb";
  p.settings.pkce = true;
  return p;
}

// Every endpoint and client text filled, with no client authentication.
inline RunConfig complete_config() {
  RunConfig c;
  c.endpoints.issuer = "https://idp.example";
  c.endpoints.authorization_endpoint = "https://idp.example/authorize";
  c.endpoints.token_endpoint = "https://idp.example/token";
  c.endpoints.userinfo_endpoint = "https://idp.example/userinfo";
  c.endpoints.jwks_uri = "https://idp.example/jwks";
  c.endpoints.end_session_endpoint = "https://idp.example/logout";
  c.client.client_id = "client-1";
  c.client.redirect_uri = "https://app.example/cb";
  c.client.post_logout_redirect_uri = "https://app.example/bye";
  c.client.scope = "openid profile";
  c.client.client_auth = ClientAuth::none;
  return c;
}

// The ids, times and values are constants and the hops vary only with their index, so runs of
// different lengths share a common beginning. A count of zero or less gives a step with no hops.
inline kx::Run run_with_hops(int hops) {
  kx::Run r;
  r.id = "rAAAAAAAAAAA";
  r.project_id = "pAAAAAAAAAAA";
  r.setup_id = "sAAAAAAAAAAA";
  r.number = 7;
  r.started_at = 1766329200123;
  r.config.endpoints.issuer = "https://login.example.com/tenant/v2.0";
  r.config.endpoints.authorization_endpoint = "https://login.example.com/tenant/oauth2/v2.0/authorize";
  r.config.client.client_id = "0f2c1e0a-77b3-4a2e-9e1e-5d1f9c0a2b11";
  r.values = {"Zm9vYmFyYmF6cXV4cXV1eA", "bm9uY2Vub25jZW5vbmNlbg", "dmVyaWZpZXJ2ZXJpZmllcnZlcmlmaWVydmVyaWZpZXI"};
  kx::Step step;
  step.key = StepKey::authorize;
  step.title = "Request authorization";
  for (int i = 0; i < hops; ++i) {
    Hop h;
    // The periods 5, 7 and 9 share no factor, so the traits mix: among ten hops, 0 and 5 are
    // documents, 0 and 7 are POSTs, and 0 and 9 are redirects. Hop 0 has all three traits, and hop
    // 315 is the next to do so.
    h.kind = i % 5 == 0 ? "Document" : "Script";
    h.method = i % 7 == 0 ? "POST" : "GET";
    h.url = "https://login.example.com/tenant/oauth2/v2.0/authorize?client_id=0f2c1e0a&response_type=code&state=" +
            std::to_string(i) + "&scope=openid%20profile%20email";
    h.status = static_cast<std::uint16_t>(i % 9 == 0 ? 302 : 200);
    // Only redirects get a location; hop 9, for example, carries code=abc9. On the other hops the
    // field is left as Hop's own default.
    if (*h.status == 302) h.location = "https://app.example.com/cb?code=abc" + std::to_string(i) + "&state=xyz";
    if (h.method == "POST") h.body = "login=user%40example.com&password=%E2%80%A2%E2%80%A2%E2%80%A2&remember=1";
    // Hops are spaced 13 apart from the run's started_at, so hop 3 lies 39 after it and the times
    // rise with the index.
    h.at = 1766329200123 + i * 13;
    h.request_headers = {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                         {"Accept-Encoding", "gzip, deflate, br"},
                         {"Accept-Language", "en-GB,en;q=0.9"},
                         {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/156.0 Safari/537.36"},
                         {"Referer", "https://app.example.com/"},
                         {"Sec-Fetch-Mode", "navigate"},
                         {"Cookie", "esctx=\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2; fpc=\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"}};
    h.response_headers = {{"cache-control", "no-store, no-cache"},
                          {"content-type", "text/html; charset=utf-8"},
                          {"strict-transport-security", "max-age=31536000; includeSubDomains"},
                          {"x-content-type-options", "nosniff"},
                          {"date", "Mon, 21 Dec 2026 15:17:28 GMT"},
                          {"content-length", std::to_string(1000 + i)}};
    // The names match those in the Cookie request header above; keep the two in step when editing
    // either.
    h.cookies_sent = {Cookie{"esctx", {}, {}, std::nullopt}, Cookie{"fpc", {}, {}, std::nullopt}};
    h.cookies_set = {Cookie{"fpc", {"expires=Wed, 20-Jan-2027 15:17:28 GMT", "path=/", "secure", "HttpOnly", "SameSite=None"}, {}, std::nullopt}};
    step.hops.push_back(std::move(h));
  }
  step.checks = {Check{"state matches", CheckStatus::pass, ""}};
  r.steps.push_back(std::move(step));
  r.live = true;
  return r;
}

}  // namespace kx::test
