#pragma once
// The steps the back channel carries out by itself. A token or userinfo request is sent with the
// step's context; after a token answer whose body carries an ID token, the provider's key set is
// fetched on the same client. The Configure step's fetch is one GET of the well-known document.
// The fetches of public documents send nothing secret (an empty context). Every function blocks
// its thread while the network is busy (the callers run on the run time's blocking pool); none
// fails: a client that cannot be built or a request not sent is part of what they give.
#include <cstdint>
#include <string>

#include "model/http.hpp"
#include "protocol/send_context.hpp"
#include "steps/outcome.hpp"
#include "steps/step_plan.hpp"

namespace kx {

// The prepared request sent, and the key set fetched after it when the step has a jwks_uri and
// the answer (whatever its status) carries a string "id_token". started_ms is every hop's `at`.
BackChannelOutcome send_back_channel(PreparedBackChannel step, std::int64_t started_ms, const SendContext& context);

// The GET of a provider's well-known document, and what came of it.
struct WellKnownFetch {
  HttpRequest request;
  ExchangeResult exchange;  // or why it was not sent, also when no client could be built
};
WellKnownFetch fetch_well_known(const std::string& url, std::int64_t at);

}  // namespace kx
