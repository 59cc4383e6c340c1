#pragma once
// A record is described once, by its field table: JSON key and member, in field order. Both
// writers and the three reader families are derived from that table; a member's default
// initialiser is the value a reader gives a missing key. A new field is one line.
#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <tuple>
#include <utility>

namespace kx::json {

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

// Reading rules beyond the common ones.
struct RecordRules {
  bool all_required = false;       // every key must be present (Run, Source, Contents)
  std::string_view length_text{};  // when set, a short array fails naming this ("struct Run with 16 elements")
};

// Specialised per record: `expecting` ("struct Param"), `fields`, and optionally `rules`.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires { Record<T>::fields; };

template <class T>
constexpr RecordRules rules_of() {
  if constexpr (requires { Record<T>::rules; }) return Record<T>::rules;
  else return RecordRules{};
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

// The keys of a record in field order.
template <class T>
inline constexpr auto record_keys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, Record<T>::fields);

// The index of the field whose key equals `key`, or -1. Files keep the field order, so the field
// after the last one found is tried first.
template <class T>
int field_index(std::string_view key, std::size_t hint = 0) {
  const auto& keys = record_keys<T>;
  if (hint < keys.size() && keys[hint] == key) return static_cast<int>(hint);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return static_cast<int>(i);
  return -1;
}

template <class T>
std::string_view field_key(std::size_t index) {
  return record_keys<T>[index];
}

// Calls fn(member reference) for the field at a runtime index.
template <class T, class Fn>
bool with_field(T& rec, std::size_t index, Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    ((I == index ? (ok = fn(rec.*(std::get<I>(Record<T>::fields).member)), true) : false) || ...);
    return ok;
  }(std::make_index_sequence<field_count<T>()>{});
}

// The text member of rec that one of `fields` names `key`; nullptr when none of its text fields does.
template <class T, class Fields>
const std::string* text_field(const T& rec, const Fields& fields, std::string_view key) {
  const std::string* found = nullptr;
  std::apply(
      [&](const auto&... f) {
        auto match = [&](const auto& one) {
          if constexpr (std::same_as<std::remove_cvref_t<decltype(rec.*(one.member))>, std::string>)
            if (!found && one.key == key) found = &(rec.*(one.member));
        };
        (match(f), ...);
      },
      fields);
  return found;
}

// Calls fn(key, member) for every field, in order.
template <class T, class Fn>
void for_each_field(const T& rec, Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f.key, rec.*(f.member)), ...); }, Record<T>::fields);
}

}  // namespace kx::json
