#include "steps/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "util/unicode.hpp"

namespace kx {
namespace {

// curl_global_init once per process, before any handle is made (it is not safe to race with other
// threads' handles, so it is never left to curl_easy_init).
CURLcode global_init() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

// Shows a refused name in an error text without letting its control bytes through.
std::string escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c <= 0x7E && c != '\\' && c != '"') out += static_cast<char>(c);
    else out += fmt::format("\\x{:02X}", c);
  }
  return out;
}

// Failures to make the connection, whichever layer gave up: name resolution (the host's or the
// proxy's), TCP, the proxy handshake, and the TLS handshake with the verification of the server's
// certificate. A time-out, even one while connecting, is CURLE_OPERATION_TIMEDOUT and counts as a
// time-out.
bool is_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

struct Transfer {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool capped = false;
  long head_status = 0;  // status of the head being read
  bool in_head = false;
  bool final_head = false;  // the head of the final (non-1xx) answer is complete
  // The answer to HEAD has no body whatever its Content-Length says, and curl would wait for one
  // (its own HEAD mode would drop the request's body), so the transfer is ended after the head.
  bool head_only = false;
  bool stopped_after_head = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // Every status line starts a new head: only the last one (after 100 Continue, say) is the
    // answer.
    t.headers.clear();
    t.in_head = true;
    t.final_head = false;
    t.head_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        t.head_status = t.head_status * 10 + (line[i] - '0');
    }
    return n;
  }
  if (!t.in_head) return n;  // trailers after a chunked body
  if (line.empty()) {
    t.in_head = false;
    if (t.head_status >= 200) t.final_head = true;
    if (t.final_head && t.head_only) {
      t.stopped_after_head = true;
      return 0;
    }
    return n;
  }
  if (is_ows(line.front())) {
    // An obsolete folded line continues the previous value.
    if (!t.headers.empty()) {
      auto more = trim_ows(line);
      auto& value = t.headers.back().second;
      if (!more.empty()) value += (value.empty() ? "" : " ") + std::string(more);
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t.headers.emplace_back(ascii_lower(trim_ows(line.substr(0, colon))),
                         std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

// The cap lives here because curl's own size limit does not stop a chunked body. Returning fewer
// bytes than given ends the transfer with CURLE_WRITE_ERROR, which `send` then takes as success.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t room = HttpClient::kBodyCap - t.body.size();
  const std::size_t kept = std::min(n, room);
  t.body.append(data, kept);
  if (kept < n) t.capped = true;
  return kept;
}

// curl keeps each line of an answer's head in a buffer of CURL_MAX_HTTP_HEADER bytes, and tells of a
// longer line only by running out of memory while the head arrives. That case gets words that
// name it; an out-of-memory before any of the answer came stays curl's own.
const std::string& header_line_too_long() {
  static const std::string text =
      fmt::format("the answer has a header line longer than {} bytes", CURL_MAX_HTTP_HEADER);
  return text;
}

bool answer_began(CURL* h, const Transfer& t) {
  if (t.in_head) return true;
  // The time to the answer's first byte stays 0 until one came (a status line too long for curl
  // comes before any line is handed over).
  curl_off_t first_byte = 0;
  return curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &first_byte) == CURLE_OK && first_byte > 0;
}

std::string chain_text(CURLcode rc, const char* errbuf) {
  std::string chain = curl_easy_strerror(rc);
  if (errbuf[0] != '\0') {
    std::string_view detail(errbuf);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
    if (!detail.empty()) chain += fmt::format(": {}", detail);
  }
  return chain;
}

}  // namespace

bool is_http_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

TextResult<HttpClient> HttpClient::create(std::chrono::milliseconds total_timeout) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return HttpClient(total_timeout);
}

HttpClient::HttpClient(std::chrono::milliseconds total_timeout) : total_timeout_(total_timeout) { global_init(); }

std::expected<RawResponse, SendFailure> HttpClient::send(const RawRequest& request) const {
  // Everything curl would pass on unchecked is refused here, before a connection is made: a method
  // or header name with a space or line break, or a value with a line break, would let one request
  // smuggle headers or a second request onto the wire.
  if (!is_http_token(request.method))
    return fail(SendFailureKind::invalid_method,
                fmt::format("\"{}\" is not an HTTP method token", escaped(request.method)));
  for (std::size_t i = 0; i < request.headers.size(); ++i) {
    const auto& [name, value] = request.headers[i];
    if (!is_http_token(name))
      return fail(SendFailureKind::invalid_header,
                  fmt::format("header {}: the name \"{}\" is not an HTTP token", i + 1, escaped(name)));
    // The value is never quoted: it may be a credential.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail(SendFailureKind::invalid_header,
                  fmt::format("header {} (\"{}\"): the value holds a CR, LF or NUL byte", i + 1, name));
  }
  if (request.url.find('\0') != std::string::npos) return fail(SendFailureKind::other, "the URL holds a NUL byte");

  if (CURLcode rc = global_init(); rc != CURLE_OK) return fail(SendFailureKind::other, curl_easy_strerror(rc));
  Easy easy(curl_easy_init());
  if (!easy) return fail(SendFailureKind::other, "the HTTP library could not make a handle");
  CURL* h = easy.get();

  // The request's own headers, in order. "Name;" is curl's form for an empty value ("Name:" would
  // remove the header instead). Then curl's own additions that the request does not name are
  // removed: its Accept, its Expect: 100-continue for large bodies and its form Content-Type.
  curl_slist* list = nullptr;
  bool ok = true;
  auto add = [&](const std::string& line) {
    curl_slist* next = ok ? curl_slist_append(list, line.c_str()) : nullptr;
    if (next == nullptr) ok = false;
    else list = next;
  };
  auto named = [&](std::string_view want) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& hd) { return iequals_ascii(hd.first, want); });
  };
  for (const auto& [name, value] : request.headers) add(trim_ows(value).empty() ? name + ";" : name + ": " + value);
  for (const char* own : {"Accept", "Expect", "Content-Type"})
    if (!named(own)) add(std::string(own) + ":");
  Slist owner(list);
  if (!ok) return fail(SendFailureKind::other, curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  Transfer t;
  t.head_only = request.method == "HEAD";
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  const bool is_get = request.method == "GET";
  static const std::string no_body;
  const std::string& body = request.body ? *request.body : no_body;

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/1.1 on both schemes, so the header lines go out as named (HTTP/2 would lower-case them
  // and drop some).
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::clamp<long long>(total_timeout_.count(), 1,
                                                                    std::numeric_limits<long>::max())));
  set(CURLOPT_HTTPHEADER, list);
  // A proxy's answer to CONNECT is not the server's answer: it never reaches the callbacks.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &t);
  if (is_get) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    // Every other method carries its body, an empty one too (with Content-Length: 0).
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.data());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (rc != CURLE_OK) return fail(SendFailureKind::other, chain_text(rc, errbuf));

  const auto started = std::chrono::steady_clock::now();
  rc = curl_easy_perform(h);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  const bool stopped_by_us = rc == CURLE_WRITE_ERROR && (t.capped || t.stopped_after_head);
  if (rc != CURLE_OK && !stopped_by_us) {
    SendFailureKind kind = SendFailureKind::other;
    // Once the answer's head is in, any failure (a time-out too) is one of reading its body.
    if (t.final_head) kind = SendFailureKind::read;
    else if (rc == CURLE_OPERATION_TIMEDOUT) kind = SendFailureKind::timeout;
    else if (is_connect_failure(rc)) kind = SendFailureKind::connect;
    else if (rc == CURLE_OUT_OF_MEMORY && answer_began(h, t)) return fail(SendFailureKind::other, header_line_too_long());
    return fail(kind, chain_text(rc, errbuf));
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  RawResponse out;
  out.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
  out.headers = std::move(t.headers);
  out.body = std::move(t.body);
  out.capped = t.capped;
  out.ms = static_cast<std::uint32_t>(
      std::clamp<long long>(elapsed, 0, std::numeric_limits<std::uint32_t>::max()));
  return out;
}

}  // namespace kx
