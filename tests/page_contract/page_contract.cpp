// Writes, for the page's tests, what the page is held to as the core has it:
// - the router's table: each command's name, whether it is answered from a task, and the keys of
//   its JSON arguments in the order the router reads them;
// - the names of the ID token checks: the signature's, and each claim's, found as the one check
//   that turns when only that claim is wrong in a token that passes every check.
// Built only with the tests; ctest runs it before the page's tests and hands them the file.
//   kestrelix_page_contract FILE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/router.hpp"
#include "protocol/id_token.hpp"
#include "test_keys.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"
#include "util/result.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

Json router_table() {
  Json out = Json::array();
  for (const CommandShape& shape : command_shapes()) {
    Json keys = Json::array();
    for (std::string_view key : shape.keys) keys.push_back(key);
    out.push_back({{"name", shape.name}, {"async", shape.async}, {"keys", keys}});
  }
  return out;
}

// A token, its key set and what it is checked against, such that every check passes.
struct Judged {
  test::Pkey key = test::rsa_key();
  Json key_set;
  IdTokenExpectations expected{"https://op.test", "app", "n-1", "at-1", 1'700'000'000};
  Json claims;

  Judged() {
    Json jwk = test::public_jwk(key.get());
    jwk["kid"] = "k1";
    key_set = {{"keys", Json::array({jwk})}};
    const std::string at_hash = sha256(*expected.access_token).substr(0, 16);
    claims = {{"iss", expected.issuer},     {"sub", "alice"},
              {"aud", expected.client_id},  {"azp", expected.client_id},
              {"exp", expected.now_s + 600}, {"iat", expected.now_s},
              {"nonce", *expected.nonce},   {"at_hash", base64url_encode(at_hash)}};
  }

  TextResult<std::vector<Check>> checks(const Json& token_claims, EVP_PKEY* signer) const {
    std::string token = KX_TRY(sign_jwt(R"({"alg":"RS256","kid":"k1"})", token_claims, test::private_pem(signer)));
    return check_id_token(token, key_set, expected).checks;
  }
};

// The name of the one check whose status differs from the passing token's, or none.
TextResult<std::optional<std::string>> turned(const std::vector<Check>& passing, const std::vector<Check>& checks,
                                              const std::string& change) {
  std::vector<std::string> names;
  for (const Check& c : checks) names.push_back(c.name);
  std::vector<std::string> passing_names;
  for (const Check& c : passing) passing_names.push_back(c.name);
  if (names != passing_names) return fail(change + " changes which checks are made, not only their verdicts");
  std::optional<std::string> found;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].status == passing[i].status) continue;
    if (found) return fail(change + " turns both `" + *found + "` and `" + checks[i].name + "`");
    found = checks[i].name;
  }
  return found;
}

TextResult<Json> id_token_checks() {
  Judged judged;
  const std::vector<Check> passing = KX_TRY(judged.checks(judged.claims, judged.key.get()));
  for (const Check& c : passing)
    if (c.status != CheckStatus::pass) return fail("the token meant to pass every check does not pass `" + c.name + "`");

  test::Pkey stranger = test::rsa_key();
  const std::vector<Check> forged = KX_TRY(judged.checks(judged.claims, stranger.get()));
  auto signature = KX_TRY(turned(passing, forged, "another key"));
  if (!signature) return fail("a token signed with another key passes every check");

  // Each claim of the token made wrong on its own; a claim that turns no check is not checked.
  const std::int64_t now = judged.expected.now_s;
  const std::vector<std::pair<std::string, Json>> wrong = {
      {"iss", "https://other.test"}, {"sub", "bob"},      {"aud", "other-app"},     {"azp", "other-app"},
      {"exp", now - 60},             {"iat", now + 3600}, {"nonce", "other-nonce"}, {"at_hash", "AAAAAAAAAAAAAAAAAAAAAA"},
  };
  Json claim_checks = Json::object();
  for (const auto& [claim, value] : wrong) {
    Json claims = judged.claims;
    claims[claim] = value;
    const std::vector<Check> checks = KX_TRY(judged.checks(claims, judged.key.get()));
    auto name = KX_TRY(turned(passing, checks, "a wrong `" + claim + "`"));
    if (name) claim_checks[claim] = *name;
  }
  return Json{{"signatureCheck", *signature}, {"claimChecks", claim_checks}};
}

int write_contract(const char* path) {
  auto checks = id_token_checks();
  if (!checks) {
    std::fprintf(stderr, "kestrelix_page_contract: %s\n", checks.error().c_str());
    return 1;
  }
  Json contract = {{"commands", router_table()}, {"idToken", *checks}};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contract.dump(2) << "\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "kestrelix_page_contract: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrelix_page_contract FILE\n");
    return 2;
  }
  return kx::write_contract(argv[1]);
}
