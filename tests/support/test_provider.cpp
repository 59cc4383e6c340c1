/*
 * Runs an identity provider as a Node child and drives it over plain HTTP through libcurl. The
 * provider's JSON ready line is turned into a typed record of endpoints, clients and keys, which a
 * test suite keeps for its tests. Requests all pass through one send function, which refuses hosts
 * other than loopback and never follows redirects itself. A user agent builds on it with a cookie
 * jar shared between its requests: it follows redirects and submits forms step by step until the
 * address a caller waits for turns up, and returns that address without requesting it.
 */
#include "test_provider.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <regex>

#include <fmt/format.h>

namespace kx::test {
namespace {

void global_curl_init() {
  // Requests and agents both come through here, so the library is set up before whichever is used
  // first, and call_once keeps this to a single time across threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A key that is missing, null or of another type gives an empty string. Fields a client may lack
// are read this way, while required ones use at(), which throws.
std::string str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing client_id, token_endpoint_auth_method or grant_types throws a JSON exception, which
// parse_provider_info turns into its error text; the other fields just stay empty.
ProviderClient parse_client(const nlohmann::json& c) {
  ProviderClient out;
  out.client_id = c.at("client_id").get<std::string>();
  out.client_secret = str(c, "client_secret");
  out.token_endpoint_auth_method = c.at("token_endpoint_auth_method").get<std::string>();
  out.grant_types = c.at("grant_types").get<std::vector<std::string>>();
  out.redirect_uri = str(c, "redirect_uri");
  out.post_logout_redirect_uri = str(c, "post_logout_redirect_uri");
  out.id_token_signed_response_alg = str(c, "id_token_signed_response_alg");
  return out;
}

// The result is keyed by the algorithm name, which is the member name in the JSON object. A key
// without its kid or PEM text throws, as in parse_client.
std::map<std::string, ProviderKey> parse_keys(const nlohmann::json& keys) {
  std::map<std::string, ProviderKey> out;
  for (const auto& [alg, k] : keys.items())
    out[alg] = ProviderKey{k.at("kid").get<std::string>(), k.at("private_key_pem").get<std::string>()};
  return out;
}

// The URL's host, or an error text when it does not parse or is not http(s).
std::expected<std::string, std::string> url_host(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::unexpected("out of memory");
  std::expected<std::string, std::string> out = std::unexpected(fmt::format("\"{}\" is not an http URL", url));
  // Both start as null because the chain below stops at its first failure, while the frees after
  // it run in either case.
  char* host = nullptr;
  char* scheme = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string(scheme) == "http")
    out = std::string(host);
  curl_free(host);
  curl_free(scheme);
  curl_url_cleanup(u);
  return out;
}

// A (possibly relative) reference resolved against a base URL.
std::expected<std::string, std::string> resolve(const std::string& base, const std::string& ref) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::unexpected("out of memory");
  std::expected<std::string, std::string> out = std::unexpected(fmt::format("cannot resolve \"{}\" against \"{}\"", ref, base));
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, ref.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
    out = std::string(full);
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

// The match is on the exact text. The IPv6 address is written with brackets because libcurl's URL
// parser returns the host part that way.
bool loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // libcurl takes a return value other than the number of bytes it offered as an error and aborts
  // the transfer; on_header follows the same rule.
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string line(data, size * count);
  // A new status line starts a new answer (after an interim 1xx one).
  if (line.rfind("HTTP/", 0) == 0) headers->clear();
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    auto last = value.find_last_not_of(" \t\r\n");
    // A value made of blanks alone has no first character to keep and becomes empty; the line
    // ending is trimmed with the trailing blanks.
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    headers->emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

// Performs one exchange and returns the answer whatever its status; the error text is for a
// refused host or a failed transfer. A null share means no cookies are kept or sent by the cookie
// engine. An empty basic_auth sends no credentials, and otherwise it has the form "user:password".
std::expected<HttpReply, std::string> send(CURLSH* share, const std::string& method, const std::string& url,
                                           const std::string& body, const std::vector<std::string>& headers,
                                           const std::string& basic_auth) {
  global_curl_init();
  auto host = url_host(url);
  if (!host) return std::unexpected(host.error());
  // The check comes before a handle exists, so a refusal has nothing to release.
  if (!loopback_host(*host)) return std::unexpected(fmt::format("refusing to leave 127.0.0.1: {}", url));

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected("curl_easy_init failed");
  HttpReply reply;
  curl_slist* list = nullptr;
  bool has_content_type = false;
  for (const auto& h : headers) {
    list = curl_slist_append(list, h.c_str());
    // The length of "content-type:" is 13, and the comparison ignores case, so a caller's own
    // header in whatever spelling suppresses the form default below.
    if (h.size() >= 13 && curl_strnequal(h.c_str(), "content-type:", 13)) has_content_type = true;
  }
  // A header name with nothing after the colon tells libcurl to leave that header out; without
  // this it may announce a larger body with Expect: 100-continue and wait for an interim answer.
  list = curl_slist_append(list, "Expect:");
  if (method == "POST" && !has_content_type)
    list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // The asterisk matches every host, so proxy settings in the environment do not apply to these
  // requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  // Redirects come back to the caller as answers. UserAgent::walk depends on this to look at each
  // address before it is requested.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (share != nullptr) {
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine on, with the shared jar
  }
  if (!basic_auth.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERPWD, basic_auth.c_str());
  }
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps this pointer without copying the bytes, so body must live until the transfer
    // is done. The size is given explicitly, so a body containing a zero byte is sent whole.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // Setting the post fields has already chosen POST; this replaces just the method word, so a
    // PUT or DELETE is sent with the body as well, even an empty one.
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(curl);
  std::expected<HttpReply, std::string> out = std::unexpected(std::string());
  if (rc != CURLE_OK) {
    out = std::unexpected(fmt::format("{} {}: {}", method, url, error[0] != '\0' ? error : curl_easy_strerror(rc)));
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* ct = nullptr;
    // The strings that getinfo hands out belong to the curl handle, so they are copied into reply
    // before curl_easy_cleanup below.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct != nullptr) reply.content_type = ct;
    char* location = nullptr;
    // This is the redirect target made absolute by libcurl, so walk can request it directly even
    // when the Location header was relative.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
      reply.location = location;
    out = std::move(reply);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return out;
}

// A bare prefix is not enough: for a stop_at ending in /cb, the addresses /cb, /cb?code=1 and
// /cb#x match, but /cbx does not.
bool under(const std::string& url, const std::string& stop_at) {
  if (url.compare(0, stop_at.size(), stop_at) != 0) return false;
  return url.size() == stop_at.size() || url[stop_at.size()] == '?' || url[stop_at.size()] == '#';
}

// Copies the text between entities unchanged and decodes each entity once, so "&amp;lt;" becomes
// "&lt;" and not "<". Entities outside the pattern stay as they are.
std::string html_unescape(const std::string& s) {
  static const std::regex entity("&(#[0-9]+|#x[0-9a-fA-F]+|amp|lt|gt|quot|apos);");
  std::string out;
  auto begin = std::sregex_iterator(s.begin(), s.end(), entity);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    out.append(s, last, static_cast<std::size_t>(m.position()) - last);
    std::string name = m[1].str();
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else {
      // The captured name still has its "#": "#39" is read from index 1 as decimal and "#x27" from
      // index 2 as hexadecimal, and both give an apostrophe.
      unsigned long cp = name[1] == 'x' ? std::stoul(name.substr(2), nullptr, 16) : std::stoul(name.substr(1));
      // Only ASCII turns up in the provider's forms.
      out += cp < 0x80 ? static_cast<char>(cp) : '?';
    }
    last = static_cast<std::size_t>(m.position() + m.length());
  }
  out.append(s, last);
  return out;
}

// Reads a double-quoted value, with the name matched in either case. An absent attribute and an
// empty one both give an empty string.
std::string attribute(const std::string& tag, const std::string& name) {
  std::regex re("\\b" + name + "\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
  std::smatch m;
  return std::regex_search(tag, m, re) ? html_unescape(m[1].str()) : std::string();
}

// The first form of a page that posts: its action and its named input fields.
struct Form {
  std::string action;
  std::vector<std::pair<std::string, std::string>> fields;
};

std::optional<Form> find_form(const std::string& html) {
  static const std::regex form_re("<form\\b[^>]*>([\\s\\S]*?)</form>", std::regex::icase);
  static const std::regex form_tag_re("<form\\b[^>]*>", std::regex::icase);
  static const std::regex input_re("<input\\b[^>]*>", std::regex::icase);
  std::smatch m;
  // The search stops at the first form in the page. If its method is not post, or is not stated,
  // the result is empty and later forms are not tried.
  if (!std::regex_search(html, m, form_re)) return std::nullopt;
  std::smatch tag;
  std::string whole = m[0].str();
  std::regex_search(whole, tag, form_tag_re);
  std::string method = attribute(tag[0].str(), "method");
  for (char& ch : method) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (method != "post") return std::nullopt;
  Form form;
  form.action = attribute(tag[0].str(), "action");
  std::string inner = m[1].str();
  // Inputs are taken in page order whatever their type, with the values written in the page, so
  // hidden fields and named submit buttons are sent back alike. Inputs without a name are skipped.
  for (auto it = std::sregex_iterator(inner.begin(), inner.end(), input_re); it != std::sregex_iterator(); ++it) {
    std::string name = attribute(it->str(), "name");
    if (!name.empty()) form.fields.emplace_back(name, attribute(it->str(), "value"));
  }
  return form;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Reads required members with at(), so one missing or wrongly typed member ends the whole parse
// through the catch below, and a caller gets either a full record or an error text.
std::expected<ProviderInfo, std::string> parse_provider_info(const nlohmann::json& ready) {
  try {
    ProviderInfo p;
    p.ready = ready;
    p.issuer = ready.at("issuer").get<std::string>();
    p.port = ready.at("port").get<int>();
    p.discovery_url = ready.at("discovery_url").get<std::string>();
    const auto& e = ready.at("endpoints");
    p.authorization_endpoint = e.at("authorization").get<std::string>();
    p.token_endpoint = e.at("token").get<std::string>();
    p.userinfo_endpoint = e.at("userinfo").get<std::string>();
    p.jwks_uri = e.at("jwks").get<std::string>();
    p.end_session_endpoint = e.at("end_session").get<std::string>();
    const auto& a = ready.at("account");
    p.account_sub = a.at("sub").get<std::string>();
    p.account_name = a.at("name").get<std::string>();
    p.account_email = a.at("email").get<std::string>();
    p.account_password = a.at("password").get<std::string>();
    const std::string login = ready.at("login").get<std::string>();
    bool known = false;
    // A new login mode needs an entry in this list as well as a case in login_name, or the
    // provider's answer is rejected as unknown.
    for (ProviderLogin mode : {ProviderLogin::automatic, ProviderLogin::form, ProviderLogin::multipart})
      if (login == login_name(mode)) {
        p.login = mode;
        known = true;
      }
    if (!known) return std::unexpected("the provider's ready line names an unknown login mode: " + login);
    p.redirect_uri_variants = ready.at("redirect_uri_variants").get<std::map<std::string, std::string>>();
    const auto& c = ready.at("clients");
    p.basic = parse_client(c.at("basic"));
    p.post = parse_client(c.at("post"));
    p.private_key_jwt = parse_client(c.at("private_key_jwt"));
    p.private_key_jwt_keys = parse_keys(c.at("private_key_jwt").at("keys"));
    p.public_client = parse_client(c.at("public"));
    p.no_refresh = parse_client(c.at("no_refresh"));
    p.jwt_bearer = parse_client(c.at("jwt_bearer"));
    for (const auto& [role, client] : c.items()) {
      // The prefix has nine characters, so the role "id_token_RS256" is stored under "RS256".
      if (role.rfind("id_token_", 0) == 0) p.id_token_clients[role.substr(9)] = parse_client(client);
    }
    p.id_token_kids = ready.at("id_token_kids").get<std::map<std::string, std::string>>();
    const auto& b = ready.at("jwt_bearer");
    p.jwt_bearer_grant_type = b.at("grant_type").get<std::string>();
    p.jwt_bearer_issuer = b.at("issuer").get<std::string>();
    p.jwt_bearer_audiences = b.at("audiences").get<std::vector<std::string>>();
    p.jwt_bearer_subjects = b.at("subjects").get<std::vector<std::string>>();
    p.jwt_bearer_keys = parse_keys(b.at("keys"));
    return p;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the provider's ready line lacks something: ") + e.what());
  }
}

// These names serve in both directions: start passes them to the script as --login, and
// parse_provider_info compares them with the mode the script reports back.
std::string login_name(ProviderLogin login) {
  switch (login) {
    case ProviderLogin::automatic: return "auto";
    case ProviderLogin::form: return "form";
    case ProviderLogin::multipart: return "multipart";
  }
  return "auto";
}

std::expected<TestProvider, std::string> TestProvider::start(int timeout_ms, ProviderLogin login) {
  auto process = NodeProcess::start(source_dir() + "/tests/provider/provider.mjs", {"--login=" + login_name(login)},
                                    timeout_ms);
  if (!process) return std::unexpected(process.error());
  auto info = parse_provider_info(process->ready());
  // Returning here destroys process, whose destructor kills the child that had already started.
  if (!info) return std::unexpected(info.error());
  return TestProvider(std::move(*process), std::move(*info));
}

std::optional<TestProvider> ProviderSuite::provider_;
std::string ProviderSuite::start_error_;

// A failed start is only recorded here, and SetUp then fails each test with the stored reason. A
// failure leaves provider_ untouched, so the check in SetUp relies on TearDownTestSuite having
// emptied it after the previous suite.
void ProviderSuite::start_suite(ProviderLogin login) {
  auto p = TestProvider::start(60000, login);
  if (p) {
    provider_.emplace(std::move(*p));
    start_error_.clear();
  } else {
    start_error_ = p.error();
  }
}

void ProviderSuite::TearDownTestSuite() { provider_.reset(); }

void ProviderSuite::SetUp() { ASSERT_TRUE(provider_.has_value()) << "the test provider did not start: " << start_error_; }

// Keeps the order of the fields and any duplicates. The pair "a b" and "x&y" becomes a+b=x%26y,
// and a field with an empty value still gets its equals sign.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char* hex = "0123456789ABCDEF";
  auto encode = [](std::string& out, const std::string& s) {
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

std::expected<HttpReply, std::string> http_request(const std::string& method, const std::string& url,
                                                   const std::string& body, const std::vector<std::string>& headers,
                                                   const std::string& basic_auth) {
  return send(nullptr, method, url, body, headers, basic_auth);
}

struct UserAgent::Impl {
  CURLSH* share = nullptr;
};

UserAgent::UserAgent() : impl_(std::make_unique<Impl>()) {
  global_curl_init();
  impl_->share = curl_share_init();
  // Sharing the cookie data lets the separate curl handles that send creates use one jar. No lock
  // callbacks are set, so an agent's requests must not run at the same time on several threads.
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

// libcurl refuses to free a share that a handle still uses; send cleans up its handle before
// returning, so none is attached by now.
UserAgent::~UserAgent() { curl_share_cleanup(impl_->share); }

// Moves from page to page as a browser would, where one step is one request, whether it came from
// a redirect or a form. The visited list restarts with each call, but the cookies stay, so a
// second walk can continue an existing session.
std::expected<std::string, std::string> UserAgent::walk(const std::string& url, const std::string& stop_at) {
  visited_.clear();
  std::string current = url;
  std::string method = "GET";
  std::string body;
  for (int step = 0; step < 20; ++step) {
    // Testing before the request means the address at stop_at is returned but neither fetched nor
    // added to visited_, so nothing needs to listen there.
    if (under(current, stop_at)) return current;
    auto host = url_host(current);
    if (!host) return std::unexpected(host.error());
    if (!loopback_host(*host)) return std::unexpected(fmt::format("refusing to leave 127.0.0.1: {}", current));
    visited_.push_back(current);
    auto reply = send(impl_->share, method, current, body, {}, {});
    if (!reply) return std::unexpected(reply.error());
    if (reply->status >= 300 && reply->status < 400) {
      if (reply->location.empty())
        return std::unexpected(fmt::format("{} {} answered {} without a Location", method, current, reply->status));
      // A 307 or 308 repeats the request with its method and body; after another redirect the next
      // request is a GET with no body.
      if (reply->status != 307 && reply->status != 308) {
        method = "GET";
        body.clear();
      }
      current = reply->location;
      continue;
    }
    if (reply->status == 200) {
      if (auto form = find_form(reply->body)) {
        auto action = resolve(current, form->action);
        if (!action) return std::unexpected(action.error());
        // Without this check the next round would return the action address as if it had been
        // reached by a redirect, and the posted fields would be lost.
        if (under(*action, stop_at))
          return std::unexpected(fmt::format("the provider posts a form to {} instead of redirecting", *action));
        method = "POST";
        body = form_encode(form->fields);
        current = *action;
        continue;
      }
    }
    return std::unexpected(fmt::format("{} {} answered {} and went no further: {}", method, current, reply->status,
                                       reply->body.substr(0, 500)));
  }
  return std::unexpected(fmt::format("more than 20 steps without reaching {}", stop_at));
}

std::expected<HttpReply, std::string> UserAgent::request(const std::string& method, const std::string& url,
                                                        const std::string& body,
                                                        const std::vector<std::string>& headers) {
  return send(impl_->share, method, url, body, headers, {});
}

std::expected<std::string, std::string> authorization_redirect(const std::string& authorization_url,
                                                               const std::string& redirect_uri) {
  // A fresh agent has an empty cookie jar, so no login carries over from an earlier call.
  UserAgent agent;
  return agent.walk(authorization_url, redirect_uri);
}

std::optional<std::string> query_param(const std::string& url, const std::string& name) {
  auto q = url.find('?');
  if (q == std::string::npos) return std::nullopt;
  // The fragment is cut off first, so text after "#" never ends up in the last value.
  auto end = url.find('#', q);
  std::string query = url.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    // The name is decoded before it is compared, and the first match wins. A name without "="
    // gives an empty string, unlike an absent one, which gives nothing; in ?code=a%2Bb&flag,
    // "code" gives "a+b" and "flag" gives "".
    if (form_decode(pair.substr(0, eq)) == name)
      return eq == std::string::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return std::nullopt;
}

}  // namespace kx::test
