#pragma once
// The program's own blocking HTTP client for the back channel (token, userinfo, key set and discovery
// requests), on libcurl. It sends exactly the request it is given and reports the answer as it came:
// no redirects followed, no content decoding, the body capped in memory. Callers run it on a blocking
// thread pool; one client may serve any number of sends, from several threads at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/product.hpp"
#include "util/result.hpp"

namespace kx {

struct RawRequest {
  // Sent as written: an HTTP method token ("GET", "POST", or an extension method).
  std::string method;
  std::string url;
  // Sent in this order, duplicates included; an empty value is sent empty.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent for every method but GET (an absent body is sent as an empty one); never sent with GET.
  std::optional<std::string> body;
};

struct RawResponse {
  std::uint16_t status = 0;
  // The final answer's header lines in arrival order: lower-case name, value without surrounding
  // spaces and tabs. Interim answers (100 Continue) and a proxy's answer to CONNECT are not included.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body's raw bytes, at most `kBodyCap` of them.
  std::string body;
  // True when the answer held more bytes than the cap; the rest was left unread.
  bool capped = false;
  // Milliseconds from just before sending to the end of the body.
  std::uint32_t ms = 0;
};

enum class SendFailureKind {
  invalid_method,  // refused before sending: empty or not an HTTP token
  invalid_header,  // refused before sending: name not a token, or CR, LF or NUL in the value
  timeout,         // the total time-out passed before the head of the answer arrived
  connect,         // the connection could not be made (see the list in http_client.cpp)
  read,            // the head arrived but the body could not be read to its end
  other,
};

struct SendFailure {
  SendFailureKind kind = SendFailureKind::other;
  // The library's description of the failure, then ": " and its details when there are any; or,
  // where the library's words would mislead, ours: "the answer has a header line longer than
  // 102400 bytes" for a line of the answer's head over the library's limit.
  std::string chain;
};

inline std::unexpected<SendFailure> fail(SendFailureKind kind, std::string chain) {
  return std::unexpected(SendFailure{kind, std::move(chain)});
}

class HttpClient {
 public:
  static constexpr std::size_t kBodyCap = 1'048'576;
  static constexpr const char* kUserAgent = kx::kUserAgent;

  // Builds a client, or gives the library's text for why it cannot be built.
  static TextResult<HttpClient> create(std::chrono::milliseconds total_timeout = std::chrono::seconds(30));

  // Counted from the start of the connection until the body has been read.
  explicit HttpClient(std::chrono::milliseconds total_timeout = std::chrono::seconds(30));

  std::chrono::milliseconds total_timeout() const { return total_timeout_; }

  // Blocks until the answer has been read, the time-out has passed or sending failed.
  std::expected<RawResponse, SendFailure> send(const RawRequest& request) const;

 private:
  std::chrono::milliseconds total_timeout_;
};

// True for a non-empty run of HTTP token characters (method names, header names).
bool is_http_token(std::string_view s);

}  // namespace kx
