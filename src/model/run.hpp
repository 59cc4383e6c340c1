/*
 * Declares the data of a run as plain values, with the tables that map them to JSON. A Run refers
 * to its project and setup only by id and holds its configuration, discovered values, steps and
 * artifacts itself, so later edits to a Project object do not reach it. The summary types repeat a
 * few members of Run and Step under the same keys. StepRequest stands apart: it is a variant, has
 * no table, and is written by its own write_value.
 */
#pragma once
// One execution of a setup's workflow: its frozen configuration, made-up values, steps and what
// it obtained; and the short forms of runs and steps that run lists show.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/enums.hpp"
#include "model/hop.hpp"
#include "model/http.hpp"
#include "model/json_record.hpp"
#include "model/json_writer.hpp"
#include "model/run_config.hpp"

namespace kx {

struct WorkflowOptions {
  bool pkce = true;  // a missing key reads as true, unlike ClientSettings' pkce
  bool operator==(const WorkflowOptions&) const = default;
};

struct Artifacts {
  std::optional<std::string> redirect_url;
  std::optional<std::string> code;
  // An empty optional and one holding a JSON null are both written as null. A value holding such a
  // null therefore does not compare equal to its copy read back from the file; leave the optional
  // empty to say that there is nothing.
  std::optional<nlohmann::json> tokens;           // a JSON null reads back as absent
  std::optional<nlohmann::json> id_token_claims;
  std::optional<nlohmann::json> userinfo;
  std::optional<std::string> assertion;
  std::optional<std::string> logout_redirect_url;
  bool operator==(const Artifacts&) const = default;
};

struct Step {
  StepKey key = StepKey::configure;
  std::string title;
  bool optional = false;
  StepStatus status = StepStatus::pending;
  // An empty summary is written as "", while an error that is not set is written as null, so code
  // that reads the JSON has to tell the two forms apart.
  std::string summary;
  std::optional<std::string> error;
  std::optional<HttpRequest> request;
  std::optional<HttpResponse> response;
  std::vector<Hop> hops;
  std::vector<Check> checks;
  std::optional<std::int64_t> finished_at;
  bool operator==(const Step&) const = default;
};

using Discovered = std::map<std::string, std::string>;

struct Run {
  // A Run built in code carries 3 unless it is set otherwise; the table below writes it like any
  // other field.
  std::uint32_t schema_version = 3;
  std::string id;
  std::string project_id;
  std::string setup_id;
  std::uint32_t number = 0;
  std::int64_t started_at = 0;
  Provider provider = Provider::oidc;
  WorkflowId workflow = WorkflowId::authorization_code;
  WorkflowOptions options;
  std::string discovery_url;
  RunConfig config;
  Discovered discovered;
  RunValues values;
  // The order matters: StepRequest::Waiting names a step by its place in a run, counted from 1, so
  // sorting or inserting steps changes what such a number means.
  std::vector<Step> steps;
  Artifacts artifacts;
  // Part of the table and of ==, so it is written with the run, and two runs that differ only here
  // are unequal.
  bool live = false;
  bool operator==(const Run&) const = default;
};

// The members of Step that stay small whatever the step exchanged; title, request, response, hops
// and checks are left out. Types and defaults match those of Step.
struct StepSummary {
  StepKey key = StepKey::configure;
  StepStatus status = StepStatus::pending;
  bool optional = false;
  bool operator==(const StepSummary&) const = default;
};

// Has neither project_id nor provider, so whoever holds a list of these must know from elsewhere
// which project it belongs to. The steps keep one short entry each, without the HTTP exchanges.
struct RunSummary {
  std::string id;
  std::string setup_id;
  std::uint32_t number = 0;
  std::int64_t started_at = 0;
  WorkflowId workflow = WorkflowId::authorization_code;
  WorkflowOptions options;
  std::vector<StepSummary> steps;
  bool operator==(const RunSummary&) const = default;
};

// What a step would send now.
struct StepRequest {
  struct Ready {
    HttpRequest request;
  };
  struct Waiting {
    std::string what;        // the value the step still needs, in words
    // Step 3 is steps[2]. Test for 0 before subtracting: the type is unsigned, so 0 - 1 wraps to
    // 4294967295.
    std::uint32_t step = 0;  // 1-based number of the step that gives it; 0 when the run has none
  };
  struct Blocked {
    std::string reason;
  };
  // Ready is the first alternative, so a default-built StepRequest already counts as ready to
  // send; assign the state explicitly for the other two. The writer tests the alternatives by
  // type, so their order matters only for this default.
  std::variant<Ready, Waiting, Blocked> state;
};

namespace json {
using std::make_tuple;

template <>
struct Record<WorkflowOptions> {
  static constexpr std::string_view expecting = "struct WorkflowOptions";
  static constexpr auto fields = make_tuple(field("pkce", &WorkflowOptions::pkce));
};

template <>
struct Record<Artifacts> {
  static constexpr std::string_view expecting = "struct Artifacts";
  static constexpr auto fields = make_tuple(
      field("redirect_url", &Artifacts::redirect_url), field("code", &Artifacts::code),
      field("tokens", &Artifacts::tokens), field("id_token_claims", &Artifacts::id_token_claims),
      field("userinfo", &Artifacts::userinfo), field("assertion", &Artifacts::assertion),
      field("logout_redirect_url", &Artifacts::logout_redirect_url));
};

template <>
struct Record<Step> {
  static constexpr std::string_view expecting = "struct Step";
  static constexpr auto fields = make_tuple(
      field("key", &Step::key), field("title", &Step::title), field("optional", &Step::optional),
      field("status", &Step::status), field("summary", &Step::summary), field("error", &Step::error),
      field("request", &Step::request), field("response", &Step::response), field("hops", &Step::hops),
      field("checks", &Step::checks), field("finished_at", &Step::finished_at));
};

template <>
struct Record<Run> {
  static constexpr std::string_view expecting = "struct Run";
  // The 16 is the number of entries in the table below, counted by hand; adding a field to Run
  // means changing the member list, the table and this text together.
  static constexpr RecordRules rules{true, "struct Run with 16 elements"};
  static constexpr auto fields = make_tuple(
      field("schema_version", &Run::schema_version), field("id", &Run::id), field("project_id", &Run::project_id),
      field("setup_id", &Run::setup_id), field("number", &Run::number), field("started_at", &Run::started_at),
      field("provider", &Run::provider), field("workflow", &Run::workflow), field("options", &Run::options),
      field("discovery_url", &Run::discovery_url), field("config", &Run::config),
      field("discovered", &Run::discovered), field("values", &Run::values), field("steps", &Run::steps),
      field("artifacts", &Run::artifacts), field("live", &Run::live));
};

template <>
struct Record<StepSummary> {
  static constexpr std::string_view expecting = "struct StepSummary";
  // The keys are those of Step, so code that reads key, status and optional from the JSON works on
  // a full step and on a summary alike.
  static constexpr auto fields = make_tuple(field("key", &StepSummary::key), field("status", &StepSummary::status),
                                            field("optional", &StepSummary::optional));
};

template <>
struct Record<RunSummary> {
  static constexpr std::string_view expecting = "struct RunSummary";
  static constexpr auto fields = make_tuple(
      field("id", &RunSummary::id), field("setup_id", &RunSummary::setup_id), field("number", &RunSummary::number),
      field("started_at", &RunSummary::started_at), field("workflow", &RunSummary::workflow),
      field("options", &RunSummary::options), field("steps", &RunSummary::steps));
};

// {"state":"ready","request":…}, {"state":"waiting","what":…,"step":…} or {"state":"blocked","reason":…}.
void write_value(JsonWriter& w, const StepRequest& v);

}  // namespace json
}  // namespace kx
