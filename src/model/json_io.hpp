#pragma once
// The entry points of the JSON forms: read a record from a file's text, and write it in the
// compact or the pretty form.
#include <expected>
#include <string>
#include <string_view>

#include "model/json_read.hpp"
#include "model/json_text.hpp"
#include "model/json_write.hpp"
#include "util/result.hpp"

namespace kx::json {

// The whole text must be the one document; errors carry their position.
template <class T>
TextResult<T> from_text(std::string_view text) {
  TextInput in(text);
  T value{};
  if (!read_value(in, value) || !in.finish()) return fail(in.error());
  return value;
}

// A type is written only through a writer of its own; one without (such as Secret) cannot be passed.
template <class T>
concept Writable = requires(JsonWriter& w, const T& v) { write_value(w, v); };

template <Writable T>
std::string to_compact(const T& v) {
  JsonWriter w(false);
  write_value(w, v);
  return w.take();
}

template <Writable T>
std::string to_pretty(const T& v) {
  JsonWriter w(true);
  write_value(w, v);
  return w.take();
}

}  // namespace kx::json
