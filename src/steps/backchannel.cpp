#include "steps/backchannel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "protocol/id_token.hpp"
#include "protocol/requests.hpp"
#include "protocol/url.hpp"
#include "util/base64.hpp"
#include "util/secret.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

std::string_view fill_label(Fill fill) {
  switch (fill) {
    case Fill::client_secret: return "client secret";
    case Fill::basic_auth: return "client id and secret";
    case Fill::client_assertion: return "client assertion, signed when sent";
  }
  return "";
}

std::string shown_fill(Fill fill) { return fmt::format("\u2039{}\u203A", fill_label(fill)); }

// A tab or 0x20-0x7E, byte by byte: anything else is not recorded as header text.
bool is_visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// application/x-www-form-urlencoded bytes, the same as form_urlencode, but sized first and written
// into a buffer that never grows: values here may be secrets, and a growing string would leave
// copies of them in freed memory.
bool stays_as_is(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '*' || b == '-' ||
         b == '.' || b == '_';
}
std::size_t form_encoded_size(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    n += (stays_as_is(b) || b == ' ') ? 1 : 3;
  }
  return n;
}
void append_form_encoded(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (stays_as_is(b)) {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
}

// Moves a value that may hold a secret out of its holder and clears what the move left behind
// (a short string's bytes stay in the source).
std::string take_secret(std::string& s) {
  std::string out = std::move(s);
  cleanse_string(s);
  return out;
}

void wipe_pairs(std::vector<std::pair<std::string, std::string>>& pairs) {
  for (auto& [name, value] : pairs) cleanse_string(value);
}

// Clears the secret values a request was given (resolved headers and the body) on every path out
// of an exchange.
struct RequestWiper {
  RawRequest& request;
  ~RequestWiper() {
    wipe_pairs(request.headers);
    if (request.body) cleanse_string(*request.body);
  }
};

std::string basic_credentials(std::string_view client_id, std::string_view secret) {
  std::string joined;
  joined.reserve(form_encoded_size(client_id) + 1 + form_encoded_size(secret));
  append_form_encoded(joined, client_id);
  joined += ':';
  append_form_encoded(joined, secret);
  std::string encoded = base64_encode(joined);
  cleanse_string(joined);
  std::string out;
  out.reserve(6 + encoded.size());
  out += "Basic ";
  out += encoded;
  cleanse_string(encoded);
  return out;
}

std::uint32_t capped_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<std::uint32_t>(
      std::clamp<long long>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

TextResult<HttpClient> http_client() { return HttpClient::create(std::chrono::seconds(30)); }

TextResult<std::string> resolve_param_value(const Param& param, const SendContext& context) {
  if (!param.fill) return param.value;
  switch (*param.fill) {
    case Fill::client_secret:
      if (!context.client_secret) return fail(kClientSecretNotEntered);
      return std::string(context.client_secret->view());
    case Fill::basic_auth:
      if (!context.client_secret) return fail(kClientSecretNotEntered);
      return basic_credentials(context.config.client.client_id, context.client_secret->view());
    case Fill::client_assertion:
      if (!context.private_key) return fail(kPrivateKeyNotEntered);
      return client_assertion(context.config, context.private_key->view(), context.now_s);
  }
  return param.value;
}

TextResult<std::vector<std::pair<std::string, std::string>>> resolve_params(const std::vector<Param>& params,
                                                                            const SendContext& context) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Reserved whole, so that no value is copied into a new buffer as the list grows.
  pairs.reserve(params.size());
  for (const auto& p : params) {
    // Resolved values are secrets: never moved through KX_TRY, which would leave a short one's
    // bytes behind in its temporary; take_secret clears what a move leaves.
    auto value = resolve_param_value(p, context);
    if (!value) {
      wipe_pairs(pairs);
      return fail(value.error());
    }
    pairs.emplace_back(p.name, take_secret(*value));
  }
  return pairs;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::size_t size = pairs.empty() ? 0 : pairs.size() - 1;
  for (const auto& [name, value] : pairs) size += form_encoded_size(name) + 1 + form_encoded_size(value);
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    append_form_encoded(out, pairs[i].first);
    out += '=';
    append_form_encoded(out, pairs[i].second);
  }
  return out;
}

std::string display_body(const std::vector<Param>& params) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(params.size());
  for (const auto& p : params) pairs.emplace_back(p.name, p.fill ? shown_fill(*p.fill) : p.value);
  return form_body(pairs);
}

std::vector<HeaderPair> display_params(const std::vector<Param>& params) {
  std::vector<HeaderPair> out;
  out.reserve(params.size());
  for (const auto& p : params) {
    if (p.fill) {
      out.emplace_back(p.name, shown_fill(*p.fill));
    } else if (p.secret) {
      // The scheme of a credential ("Bearer") is no secret and tells what was sent.
      const auto space = p.value.find(' ');
      out.emplace_back(p.name, space == std::string::npos ? std::string("•••") : p.value.substr(0, space) + " •••");
    } else {
      out.emplace_back(p.name, p.value);
    }
  }
  return out;
}

std::vector<HeaderPair> header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
  // Names in the order they first appear, each name's values together in arrival order. Each
  // header is given the place of its name's first appearance, and the stable sort keeps arrival
  // order within a name.
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (first appearance of the name, header)
  order.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (iequals_ascii(headers[i].first, "set-cookie")) continue;
    std::size_t first = i;
    for (const auto& [at, header] : order)
      if (iequals_ascii(headers[header].first, headers[i].first)) {
        first = at;
        break;
      }
    order.emplace_back(first, i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<HeaderPair> out;
  out.reserve(order.size());
  for (const auto& [first, i] : order) {
    const std::string& value = headers[i].second;
    out.emplace_back(ascii_lower(headers[first].first), is_visible_ascii(value) ? value : std::string());
  }
  return out;
}

std::string send_error_text(const SendFailure& failure) {
  switch (failure.kind) {
    case SendFailureKind::timeout: return fmt::format("no answer within 30 seconds ({})", failure.chain);
    case SendFailureKind::connect: return fmt::format("could not connect ({})", failure.chain);
    case SendFailureKind::read: return fmt::format("reading the answer: {}", failure.chain);
    default: return failure.chain;
  }
}

TextResult<Exchange> exchange(const HttpClient& client, const HttpRequest& request, std::string_view kind,
                              std::int64_t at, const SendContext& context) {
  // 1. GET carries its params in the query; every other method in a form body.
  const bool is_get = iequals_ascii(request.method, "GET");
  std::string url_text = is_get ? KX_TRY(url_with_params(request)) : request.url;

  // 2. The URL must parse; the client is given its serialisation, so that what goes out is the
  //    URL as a browser reads it and not curl's own reading of the text.
  auto url = parse_url(url_text);
  if (!url) return not_a_url(url_text, url.error());

  // 3.
  const std::string method = ascii_upper(request.method);
  if (!is_http_token(method)) return fail(fmt::format("\"{}\" is not an HTTP method", request.method));

  RawRequest raw;
  RequestWiper wiper{raw};
  raw.method = method;
  raw.url = url->href;
  // Reserved whole: resolved values are secrets and must not be left behind by a growing list.
  raw.headers.reserve(request.headers.size() + 2);

  // 4. Headers before params, so a missing secret is reported for the header first.
  const bool names_accept = std::any_of(request.headers.begin(), request.headers.end(),
                                        [](const Param& h) { return iequals_ascii(h.name, "accept"); });
  if (!names_accept) raw.headers.emplace_back("Accept", "application/json");
  for (const auto& h : request.headers) {
    auto value = resolve_param_value(h, context);  // a secret: see resolve_params
    if (!value) return fail(value.error());
    raw.headers.emplace_back(h.name, take_secret(*value));
  }

  // 5.
  if (!is_get) {
    // Secrets, wiped below; a moved list leaves no copy of its values behind.
    auto pairs = KX_TRY(resolve_params(request.params, context));
    raw.headers.emplace_back("Content-Type", kFormContentType);
    raw.body = form_body(pairs);
    wipe_pairs(pairs);
  }

  // 6. The hop shows the request as written, with labels in place of the values filled in.
  Exchange out;
  Hop& hop = out.hop;
  hop.lane = Lane::back;
  hop.kind = std::string(kind);
  hop.method = method;
  hop.url = is_get ? url_text : request.url;
  if (!is_get) hop.body = display_body(request.params);
  hop.caught = false;
  hop.at = at;
  hop.request_headers = display_params(request.headers);
  if (!is_get) hop.request_headers.emplace_back("Content-Type", kFormContentType);
  const auto started = std::chrono::steady_clock::now();

  // 7. and 9.: the client reads the body up to its cap.
  auto sent = client.send(raw);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!sent) return fail(send_error_text(sent.error()));

  // 8.
  const auto& headers = sent->headers;
  auto first = [&](std::string_view name) -> const std::string* {
    auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals_ascii(h.first, name); });
    return it == headers.end() ? nullptr : &it->second;
  };
  const std::string* content_type = first("content-type");
  const std::string* location = first("location");

  // 10.-12.
  const std::uint32_t ms = capped_ms(elapsed);
  out.response.status = sent->status;
  out.response.ms = ms;
  out.response.content_type = content_type && is_visible_ascii(*content_type) ? *content_type : std::string();
  out.response.body = is_valid_utf8(sent->body) ? std::move(sent->body) : utf8_lossy(sent->body);
  hop.status = sent->status;
  hop.ms = ms;
  if (location && is_visible_ascii(*location)) hop.location = *location;
  hop.response_headers = header_lines(headers);
  return out;
}

}  // namespace kx
