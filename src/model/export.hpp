/*
 * Nests plain value types from Export down to single parameters and pairs each with a json::Record
 * table of its keys. ClientFields is filled in twice: with Always for the project's settings,
 * where every value is present, and with std::optional for a setup's overrides, where an absent
 * one is left to the project. A setup refers to the settings' parameter lists by position, so
 * settings and setups have to travel together and the lists must keep their order.
 */
#pragma once
// The self-contained form in which a project leaves one store and enters another: what describes
// the provider and the client, without ids, held secrets, runs or times. Shared parameters that a
// setup turns off are named by their positions in the exported lists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/client_settings.hpp"
#include "model/enums.hpp"
#include "model/json_record.hpp"
#include "model/run.hpp"

namespace kx {

struct ExportedParam {
  std::string name;
  std::string value;
  bool operator==(const ExportedParam&) const = default;
};

// With three parameters in the settings' extra_token, disabled = {0, 2} in a setup's extra_token
// leaves only the middle one. A position has meaning only beside the list it was exported with;
// the type itself does not bound it.
struct ExportedChanges {
  std::vector<std::uint64_t> disabled;  // 0-based positions in the exported list of the same name
  std::vector<ExportedParam> added;
  bool operator==(const ExportedChanges&) const = default;
};

struct ExportedOverrides : ClientFields<std::optional, ExportedChanges> {
  // Three states: empty leaves the choice to the project, while true and false both replace it.
  std::optional<bool> pkce;
  bool operator==(const ExportedOverrides&) const = default;
};

struct ExportedSetup {
  std::string name;
  WorkflowId workflow = WorkflowId::authorization_code;
  bool ignore_validation = false;
  ExportedOverrides overrides;
  bool operator==(const ExportedSetup&) const = default;
};

struct ExportedSettings : ClientFields<Always, std::vector<ExportedParam>> {
  bool pkce = false;
  bool operator==(const ExportedSettings&) const = default;
};

struct ExportedProject {
  std::string name;
  Provider provider = Provider::oidc;
  std::string discovery_url;
  Endpoints config;
  Discovered discovered;
  ExportedSettings settings;
  std::vector<ExportedSetup> setups;
  bool operator==(const ExportedProject&) const = default;
};

// A default-built Export has an empty marker and version 0, so whoever fills one in has to set
// both.
struct Export {
  std::string kestrelix;  // the marker: "project"
  std::uint32_t version = 0;
  ExportedProject project;
  bool operator==(const Export&) const = default;
};

namespace json {
using std::make_tuple;

template <>
struct Record<ExportedParam> {
  static constexpr std::string_view expecting = "struct ExportedParam";
  static constexpr auto fields = make_tuple(field("name", &ExportedParam::name), field("value", &ExportedParam::value));
};

template <>
struct Record<ExportedChanges> {
  static constexpr std::string_view expecting = "struct ExportedChanges";
  static constexpr auto fields =
      make_tuple(field("disabled", &ExportedChanges::disabled), field("added", &ExportedChanges::added));
};

template <>
struct Record<ExportedOverrides> {
  static constexpr std::string_view expecting = "struct ExportedOverrides";
  // The record has a pkce member, so client_fields places that key between client_auth and
  // extra_authorize.
  static constexpr auto fields = client_fields<ExportedOverrides>();
};

// `overrides` comes last here, unlike the stored setup.
template <>
struct Record<ExportedSetup> {
  static constexpr std::string_view expecting = "struct ExportedSetup";
  static constexpr auto fields =
      make_tuple(field("name", &ExportedSetup::name), field("workflow", &ExportedSetup::workflow),
                 field("ignore_validation", &ExportedSetup::ignore_validation),
                 field("overrides", &ExportedSetup::overrides));
};

template <>
struct Record<ExportedSettings> {
  static constexpr std::string_view expecting = "struct ExportedSettings";
  static constexpr auto fields = client_fields<ExportedSettings>();
};

template <>
struct Record<ExportedProject> {
  static constexpr std::string_view expecting = "struct ExportedProject";
  // A member added to the struct needs an entry here as well; without one it would count in
  // comparisons but have no key in the JSON form.
  static constexpr auto fields = make_tuple(
      field("name", &ExportedProject::name), field("provider", &ExportedProject::provider),
      field("discovery_url", &ExportedProject::discovery_url), field("config", &ExportedProject::config),
      field("discovered", &ExportedProject::discovered), field("settings", &ExportedProject::settings),
      field("setups", &ExportedProject::setups));
};

template <>
struct Record<Export> {
  static constexpr std::string_view expecting = "struct Export";
  static constexpr auto fields =
      make_tuple(field("kestrelix", &Export::kestrelix), field("version", &Export::version),
                 field("project", &Export::project));
};

}  // namespace json
}  // namespace kx
