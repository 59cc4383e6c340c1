#pragma once
// The recorders of the steps the program carries out itself: a token answer (with the key set
// fetched after it and the ID token's checks), a userinfo answer, a signed assertion and the
// Configure step's fetch of the well-known document. Each resets the step, records the request
// and the hops, judges the answer and sets the artifacts it brings; the provider's refusals and
// broken answers are the step's outcome, never an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/app_error.hpp"
#include "model/http.hpp"
#include "model/run.hpp"
#include "steps/outcome.hpp"
#include "steps/workflow.hpp"

namespace kx {

// The check of the ID token's signature among the checks, or null.
Check* find_signature_check(std::vector<Check>& checks);

Status record_token_answer(kx::Run& run, StepKey step, HttpRequest request, ExchangeResult exchange,
                           std::optional<KeySetFetch> key_set, const TokenExpectations& expectations,
                           std::int64_t now_ms);
Status record_userinfo(kx::Run& run, StepKey step, HttpRequest request, ExchangeResult exchange, std::int64_t now_ms);
Status record_assertion(kx::Run& run, StepKey step, TextResult<std::string> signed_result, std::int64_t now_ms);
Status record_discovery(kx::Run& run, std::string_view url, HttpRequest request, ExchangeResult exchange,
                        std::int64_t now_ms);

}  // namespace kx
