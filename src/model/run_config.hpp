#pragma once
// A run's own editable configuration and the values it makes up for itself.
#include <string>
#include <vector>

#include "model/client_settings.hpp"
#include "model/enums.hpp"
#include "model/http.hpp"
#include "model/json_record.hpp"
#include "model/json_writer.hpp"

namespace kx {

// The client part of a run's configuration: the client fields without pkce (a run keeps that in
// its options), its extra parameters as whole Params.
struct ClientConfig : ClientFields<Always, std::vector<Param>> {
  bool operator==(const ClientConfig&) const = default;
};

// In JSON one flat object holding the keys of all three parts side by side.
struct RunConfig {
  Endpoints endpoints;
  ClientConfig client;
  bool ignore_validation = false;
  bool operator==(const RunConfig&) const = default;
};

struct RunValues {
  std::string state;
  std::string nonce;
  std::string code_verifier;
  bool operator==(const RunValues&) const = default;
};

namespace json {
using std::make_tuple;

template <>
struct Record<ClientConfig> {
  static constexpr std::string_view expecting = "struct ClientConfig";
  static constexpr auto fields = client_fields<ClientConfig>();
};

template <>
struct Record<RunValues> {
  static constexpr std::string_view expecting = "struct RunValues";
  static constexpr auto fields = make_tuple(field("state", &RunValues::state), field("nonce", &RunValues::nonce),
                                            field("code_verifier", &RunValues::code_verifier));
};

// RunConfig has only the object form: ignore_validation is read at once, every other entry is
// set aside, and after the closing brace the endpoint part, then the client part, take theirs.
class TextInput;
class ArgumentInput;
bool read_value(TextInput& in, RunConfig& out);
bool read_value(ArgumentInput& in, RunConfig& out);
void write_value(JsonWriter& w, const RunConfig& v);

}  // namespace json
}  // namespace kx
