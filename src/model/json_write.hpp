/*
 * Turns typed values into calls on a JsonWriter through one overloaded name, write_value.
 * Containers and records call it again for their parts, so nested types need no code of their own.
 * The JsonWriter argument lets argument-dependent lookup find overloads in kx::json when a
 * template is instantiated, even those declared later in other headers.
 */
#pragma once
// The writers of every value type, for both forms (the JsonWriter decides the layout).
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/enums.hpp"
#include "model/json_record.hpp"
#include "model/json_writer.hpp"

namespace kx::json {

inline void write_value(JsonWriter& w, const std::string& v) { w.string(v); }
// A string literal would convert to bool before std::string, so literals go to w.string()
// directly. A plain int fits several of these overloads equally and does not compile; a new
// integer width needs its own overload.
inline void write_value(JsonWriter& w, bool v) { w.boolean(v); }
inline void write_value(JsonWriter& w, std::uint16_t v) { w.uint(v); }
inline void write_value(JsonWriter& w, std::uint32_t v) { w.uint(v); }
inline void write_value(JsonWriter& w, std::uint64_t v) { w.uint(v); }
inline void write_value(JsonWriter& w, std::int64_t v) { w.sint(v); }
inline void write_value(JsonWriter& w, const nlohmann::json& v) { w.value(v); }

template <WireEnum E>
void write_value(JsonWriter& w, E v) {
  w.string(wire_name(v));
}

template <class T>
void write_value(JsonWriter& w, const std::optional<T>& v);
template <class T>
void write_value(JsonWriter& w, const std::vector<T>& v);
inline void write_value(JsonWriter& w, const std::map<std::string, std::string>& v);
inline void write_value(JsonWriter& w, const std::pair<std::string, std::string>& v);
template <IsRecord T>
void write_value(JsonWriter& w, const T& rec);

template <class T>
void write_value(JsonWriter& w, const std::optional<T>& v) {
  // An empty optional still writes a value, because its key is already out: the entry reads
  // "error":null and is not left out.
  if (v) write_value(w, *v);
  else w.null();
}

template <class T>
void write_value(JsonWriter& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& item : v) write_value(w, item);
  w.end_array();
}

inline void write_value(JsonWriter& w, const std::map<std::string, std::string>& v) {
  w.begin_object();
  for (const auto& [k, item] : v) {
    w.key(k);
    w.string(item);
  }
  w.end_object();
}

// A two-element array, ["a","1"]. A vector of pairs thus keeps its order and repeated names, which
// the object form of the map above cannot.
inline void write_value(JsonWriter& w, const std::pair<std::string, std::string>& v) {
  w.begin_array();
  w.string(v.first);
  w.string(v.second);
  w.end_array();
}

// The entries of a record without its braces, so that flattened records can share an object.
template <IsRecord T>
void write_entries(JsonWriter& w, const T& rec) {
  // Needs an object already open in w, since key() looks at the innermost container. Each key must
  // be followed by exactly one value, or the commas go wrong.
  for_each_field(rec, [&](std::string_view key, const auto& member) {
    w.key(key);
    write_value(w, member);
  });
}

template <IsRecord T>
void write_value(JsonWriter& w, const T& rec) {
  w.begin_object();
  write_entries(w, rec);
  w.end_object();
}

// Entry writers the workflow catalogue borrows: one entry of the open object each.
inline void write_workflow_id(JsonWriter& w, std::string_view key, WorkflowId id) {
  w.key(key);
  w.string(wire_name(id));
}
inline void write_client_auth_list(JsonWriter& w, std::string_view key, std::span<const ClientAuth> methods) {
  w.key(key);
  w.begin_array();
  for (ClientAuth m : methods) w.string(wire_name(m));
  w.end_array();
}

}  // namespace kx::json
