/*
 * Declares plain value types for the configuration and, beside them, the tables that tie each JSON
 * key to a member. Contents owns its projects and each Project owns its setups by value, so
 * copying or removing a parent does the same to all below it. A member without an entry in its
 * table is not part of the JSON form, so a new one has to be added in both places.
 */
#pragma once
// What the user has configured: projects (one identity provider each) and their setups, the
// projects file's top record, the version probe, and the application information.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/client_settings.hpp"
#include "model/enums.hpp"
#include "model/json_record.hpp"
#include "model/run.hpp"

namespace kx {

struct Setup {
  std::string id;
  std::string name;
  WorkflowId workflow = WorkflowId::authorization_code;
  ClientOverrides overrides;
  bool ignore_validation = false;
  // These two flags tell only that a secret or a key exists; Setup declares no member for the text
  // itself. Project carries the same pair for its own.
  bool has_client_secret = false;
  bool has_private_key = false;
  std::uint32_t next_run_number = 0;  // the number of the last run made; the next is one more
  std::int64_t created_at = 0;
  // Compares member by member, so a new member counts at once, provided its type has an == of its
  // own.
  bool operator==(const Setup&) const = default;
};

struct Project {
  std::string id;
  std::string name;
  Provider provider = Provider::oidc;
  std::string discovery_url;
  Endpoints config;
  // A string-to-string map whose type is declared in run.hpp and shared with Run: changing it
  // changes both the projects file and the run files. It is written in ascending key order.
  Discovered discovered;
  ClientSettings settings;
  bool has_client_secret = false;
  bool has_private_key = false;
  std::vector<Setup> setups;
  std::int64_t created_at = 0;
  bool operator==(const Project&) const = default;
};

// The whole of projects.json.
struct Contents {
  // Starts at 0, unlike Run's 3, so a Contents built in code has to be given its version before it
  // is written.
  std::uint32_t schema_version = 0;
  std::vector<Project> projects;
  bool operator==(const Contents&) const = default;
};

// Reads only the schema version of projects.json; every other key is skipped unbuilt.
struct Version {
  // Optional so that a missing version can be told from a version of 0.
  std::optional<std::uint32_t> schema_version;
};

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string data_dir;
  bool debug_build = false;
};

namespace json {
using std::make_tuple;

template <>
struct Record<Setup> {
  static constexpr std::string_view expecting = "struct Setup";
  // The strings are the names in the file, independent of the members. Renaming a member is
  // harmless, but renaming a string means that files already written no longer match it.
  static constexpr auto fields = make_tuple(
      field("id", &Setup::id), field("name", &Setup::name), field("workflow", &Setup::workflow),
      field("overrides", &Setup::overrides), field("ignore_validation", &Setup::ignore_validation),
      field("has_client_secret", &Setup::has_client_secret), field("has_private_key", &Setup::has_private_key),
      field("next_run_number", &Setup::next_run_number), field("created_at", &Setup::created_at));
};

template <>
struct Record<Project> {
  static constexpr std::string_view expecting = "struct Project";
  static constexpr auto fields = make_tuple(
      field("id", &Project::id), field("name", &Project::name), field("provider", &Project::provider),
      field("discovery_url", &Project::discovery_url), field("config", &Project::config),
      field("discovered", &Project::discovered), field("settings", &Project::settings),
      field("has_client_secret", &Project::has_client_secret), field("has_private_key", &Project::has_private_key),
      field("setups", &Project::setups), field("created_at", &Project::created_at));
};

template <>
struct Record<Contents> {
  static constexpr std::string_view expecting = "struct Contents";
  // The count in the text is written by hand and has to follow the number of fields below.
  static constexpr RecordRules rules{true, "struct Contents with 2 elements"};
  static constexpr auto fields =
      make_tuple(field("schema_version", &Contents::schema_version), field("projects", &Contents::projects));
};

template <>
struct Record<Version> {
  static constexpr std::string_view expecting = "struct Version";
  static constexpr RecordRules rules{false, "struct Version with 1 element"};
  // Must be the same key as in Contents, or the probe would not find the version that Contents
  // writes.
  static constexpr auto fields = make_tuple(field("schema_version", &Version::schema_version));
};

template <>
struct Record<AppInfo> {
  static constexpr std::string_view expecting = "struct AppInfo";
  static constexpr auto fields = make_tuple(field("name", &AppInfo::name), field("version", &AppInfo::version),
                                            field("identifier", &AppInfo::identifier),
                                            field("data_dir", &AppInfo::data_dir),
                                            field("debug_build", &AppInfo::debug_build));
};

}  // namespace json
}  // namespace kx
