#include "steps/backchannel_step.hpp"

#include <utility>

#include <fmt/format.h>

#include "protocol/answer.hpp"
#include "steps/backchannel.hpp"

namespace kx {
namespace {

// The one GET of a public document: no headers, no params, nothing secret.
HttpRequest public_get(const std::string& url) { return HttpRequest{"GET", url, {}, {}}; }

// The provider's key set, fetched after a sent token request whose answer carries an ID token.
KeySetFetch fetch_key_set(const HttpClient& client, const std::string& jwks_uri, std::int64_t at) {
  auto fetched = exchange(client, public_get(jwks_uri), "keys", at, SendContext{});
  if (!fetched) return KeySetFetch{fmt::format("the provider's key set could not be fetched: {}", fetched.error()), {}};
  if (fetched->response.status != 200)
    return KeySetFetch{
        fmt::format("the provider's key set could not be fetched: it answered {}", fetched->response.status),
        std::move(fetched->hop)};
  auto keys = parse_answer(fetched->response.body);
  if (!keys) return KeySetFetch{std::string("the provider's key set is not JSON"), std::move(fetched->hop)};
  return KeySetFetch{std::move(*keys), std::move(fetched->hop)};
}

}  // namespace

BackChannelOutcome send_back_channel(PreparedBackChannel step, std::int64_t started_ms, const SendContext& context) {
  // The step's request is not needed after the send: it moves into the outcome.
  auto client = http_client();
  if (!client) return BackChannelOutcome{std::move(step.request), fail(client.error()), std::nullopt, step.kind};
  ExchangeResult result = exchange(*client, step.request, step.kind == StepKind::userinfo ? "userinfo" : "token",
                                   started_ms, context);
  std::optional<KeySetFetch> key_set;
  if (step.jwks_uri && result && answer_has_id_token(result->response.body))
    key_set = fetch_key_set(*client, *step.jwks_uri, started_ms);
  return BackChannelOutcome{std::move(step.request), std::move(result), std::move(key_set), step.kind};
}

WellKnownFetch fetch_well_known(const std::string& url, std::int64_t at) {
  HttpRequest request = public_get(url);
  ExchangeResult exchanged = [&]() -> ExchangeResult {
    HttpClient client = KX_TRY(http_client());
    return exchange(client, request, "discovery", at, SendContext{});
  }();
  return WellKnownFetch{std::move(request), std::move(exchanged)};
}

}  // namespace kx
