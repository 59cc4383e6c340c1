#pragma once
// One HTTP exchange as the system prepares, sends, stores and shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/enums.hpp"
#include "model/json_record.hpp"

namespace kx {

// Where a parameter's value came from: an earlier step's result.
struct Source {
  std::string what;
  std::uint32_t step = 0;  // 1-based number of that step in the run
  bool operator==(const Source&) const = default;
};

// One header field or request parameter.
struct Param {
  std::string name;
  std::string value;
  std::optional<Source> source;
  bool secret = false;        // masked wherever stored or shown
  std::optional<Fill> fill;   // filled in only when the request is sent
  bool operator==(const Param&) const = default;
};

// A plain parameter: no source, not secret, no fill.
inline Param new_param(std::string name, std::string value) {
  return Param{std::move(name), std::move(value), {}, false, {}};
}

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<Param> headers;
  std::vector<Param> params;
  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::uint32_t ms = 0;
  std::string content_type;
  std::string body;
  bool operator==(const HttpResponse&) const = default;
};

namespace json {
using std::make_tuple;

template <>
struct Record<Source> {
  static constexpr std::string_view expecting = "struct Source";
  static constexpr RecordRules rules{true, "struct Source with 2 elements"};
  static constexpr auto fields = make_tuple(field("what", &Source::what), field("step", &Source::step));
};

template <>
struct Record<Param> {
  static constexpr std::string_view expecting = "struct Param";
  static constexpr auto fields = make_tuple(field("name", &Param::name), field("value", &Param::value),
                                            field("source", &Param::source), field("secret", &Param::secret),
                                            field("fill", &Param::fill));
};

template <>
struct Record<HttpRequest> {
  static constexpr std::string_view expecting = "struct HttpRequest";
  static constexpr auto fields = make_tuple(field("method", &HttpRequest::method), field("url", &HttpRequest::url),
                                            field("headers", &HttpRequest::headers),
                                            field("params", &HttpRequest::params));
};

template <>
struct Record<HttpResponse> {
  static constexpr std::string_view expecting = "struct HttpResponse";
  static constexpr auto fields =
      make_tuple(field("status", &HttpResponse::status), field("ms", &HttpResponse::ms),
                 field("content_type", &HttpResponse::content_type), field("body", &HttpResponse::body));
};

}  // namespace json
}  // namespace kx
