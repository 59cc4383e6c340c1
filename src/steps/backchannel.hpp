#pragma once
// The program's own line to the provider: one request sent with the back-channel client, its
// answer, and the hop that records it. Secret values enter the request only here.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/hop.hpp"
#include "model/http.hpp"
#include "protocol/send_context.hpp"
#include "steps/http_client.hpp"
#include "util/result.hpp"

namespace kx {

struct Exchange {
  HttpResponse response;
  Hop hop;
};

// The client, or the HTTP library's text of why it cannot be built.
TextResult<HttpClient> http_client();
// Sends one request and reads its answer (blocking: the step driver runs it on the blocking pool).
// The error texts are those of a request that was not sent or whose answer could not be read;
// no hop is made then.
TextResult<Exchange> exchange(const HttpClient& client, const HttpRequest& request, std::string_view kind,
                              std::int64_t at, const SendContext& context);

TextResult<std::string> resolve_param_value(const Param& param, const SendContext& context);
TextResult<std::vector<std::pair<std::string, std::string>>> resolve_params(const std::vector<Param>& params,
                                                                            const SendContext& context);
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string display_body(const std::vector<Param>& params);
std::vector<HeaderPair> display_params(const std::vector<Param>& params);
std::vector<HeaderPair> header_lines(const std::vector<std::pair<std::string, std::string>>& headers);
std::string send_error_text(const SendFailure& failure);

}  // namespace kx
