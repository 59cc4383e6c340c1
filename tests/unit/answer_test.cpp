// Reading a token endpoint's answer once: tokens, the server's OAuth error, or a broken answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/answer.hpp"

namespace kx {
namespace {

using Json = nlohmann::json;

// Spells out a result for failure messages. An absent optional reads "(none)", and the last line
// may take the broken alternative unasked because the other two have been ruled out.
std::string shown(const TokenAnswerRead& read) {
  if (const auto* t = std::get_if<TokenAnswer>(&read))
    return "tokens " + t->tokens.dump() + " access " + t->access_token + " id " + t->id_token.value_or("(none)");
  if (const auto* e = std::get_if<TokenError>(&read))
    return "error " + e->error.value_or("(none)") + " / " + e->error_description.value_or("(none)") + " / " +
           e->description;
  return "broken " + std::get<TokenAnswerBroken>(read).reason;
}

// The status decides first: anything but 200 is a TokenError, and a 200 is either tokens or
// broken, depending on whether access_token is a string.
TEST(ReadTokenAnswer, TellsTokensAnErrorAndABrokenAnswerApart) {
  const Json tokens = {{"access_token", "at"}, {"id_token", "h.c.s"}, {"token_type", "Bearer"}};
  struct Case {
    const char* name;
    HttpResponse response;
    TokenAnswerRead want;
  };
  // An ID token of 7 stays in the raw tokens but leaves the typed field empty. An error's
  // description joins status, code and text, as in "400 invalid_grant: code used"; without an
  // error code the body follows the status, as in "502 <h1>Bad gateway</h1>". An error object
  // under status 200 counts as broken.
  const std::vector<Case> cases = {
      {"tokens with an ID token", {200, 5, "application/json", tokens.dump()}, TokenAnswer{tokens, "at", "h.c.s"}},
      {"tokens without an ID token",
       {200, 5, "application/json", R"({"access_token":"at","id_token":7})"},
       TokenAnswer{Json{{"access_token", "at"}, {"id_token", 7}}, "at", std::nullopt}},
      {"an error with its description",
       {400, 5, "application/json", R"({"error":"invalid_grant","error_description":"code used"})"},
       TokenError{"invalid_grant", "code used", "400 invalid_grant: code used"}},
      {"an error alone",
       {401, 5, "", R"({"error":"invalid_client"})"},
       TokenError{"invalid_client", {}, "401 invalid_client"}},
      {"a refusal that is no OAuth error",
       {502, 5, "text/html", "<h1>Bad gateway</h1>"},
       TokenError{{}, {}, "502 <h1>Bad gateway</h1>"}},
      // Whatever the status, an answer other than 200 is the server's refusal, tokens or not.
      {"tokens under another status",
       {201, 5, "application/json", tokens.dump()},
       TokenError{{}, {}, "201 " + tokens.dump()}},
      {"200 without an access token",
       {200, 5, "application/json", R"({"error":"invalid_grant"})"},
       TokenAnswerBroken{"200, but the answer has no access_token"}},
      {"200 with an access token that is no string",
       {200, 5, "application/json", R"({"access_token":1})"},
       TokenAnswerBroken{"200, but the answer has no access_token"}},
      {"200 that is not JSON",
       {200, 5, "text/plain", "access_token=at"},
       TokenAnswerBroken{"200, but the answer has no access_token"}},
  };
  for (const auto& c : cases) {
    TokenAnswerRead got = read_token_answer(c.response);
    // Compared inside EXPECT_TRUE so that shown() words both sides of the message.
    EXPECT_TRUE(got == c.want) << c.name << "\n got: " << shown(got) << "\nwant: " << shown(c.want);
  }
}

// The function is given the body alone, so no status can sway it.
TEST(ReadTokenAnswer, AnIdTokenCallsForTheKeySetWhateverTheStatus) {
  EXPECT_TRUE(answer_has_id_token(R"({"id_token":"h.c.s"})"));
  // An empty string still counts as an ID token, even beside an error.
  EXPECT_TRUE(answer_has_id_token(R"({"error":"x","id_token":""})"));
  EXPECT_FALSE(answer_has_id_token(R"({"id_token":null})"));
  // The name has to be a member of an object; the same word inside an array does not count.
  EXPECT_FALSE(answer_has_id_token(R"(["id_token"])"));
  EXPECT_FALSE(answer_has_id_token("id_token=h.c.s"));
}

}  // namespace
}  // namespace kx
