#pragma once
// A command's JSON arguments and their reading. The argument text is checked once as a whole,
// and each argument is then read from its place in the text, by key, with the model's readers
// and an argument's rules (model/json_argument.hpp): the last occurrence of a repeated key counts,
// keys are taken in ascending order, complaints carry no position. Every failure is the router's
// own short text, naming the command and the argument's key and carrying the reader's complaint;
// it is answered as a plain JSON string, never as an AppError. Nothing here throws.
//
// The text must outlive the arguments. Nothing is copied out of it but what a reader is asked
// for: an argument that is not read (a secret after a refused holder) leaves no copy anywhere.
// An argument whose value is nested deeper than a file may be is refused with the text reader's
// complaint, so that a hostile argument costs no more than its text.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "model/json_argument.hpp"
#include "model/json_read.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace kx {

// The router's own texts of refused arguments.
std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint);
std::string missing_argument(std::string_view command, std::string_view key);

class CommandArgs {
 public:
  // Checks the argument text of one call of `command`. Never fails: a text that is not a JSON
  // object is remembered, and every JSON argument read from it is refused with that reason.
  static CommandArgs parse(std::string_view command, std::string_view text);

  // The argument under key as a T. Required unless T is an optional, for which an absent key or
  // null is none.
  template <class T>
  TextResult<T> read(std::string_view key) const;
  // A text that is a secret (a client secret, a PEM key), read straight into its own buffer and
  // wiped from there once it is a Secret.
  TextResult<Secret> read_secret(std::string_view key) const;

 private:
  // The entry of the argument, or the refusal; nullptr when an optional argument is absent.
  TextResult<const json::ArgumentEntry*> entry(std::string_view key, bool required) const;

  std::string command_;
  std::string_view text_;
  std::string unreadable_;  // why no argument can be read; empty when they can
  json::ArgumentObject object_;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
TextResult<T> CommandArgs::read(std::string_view key) const {
  const json::ArgumentEntry* found = KX_TRY(entry(key, !IsOptional<T>::value));
  T value{};
  if (found == nullptr) return value;
  json::ArgumentInput in(text_, found->value);
  if (!read_value(in, value)) return fail(argument_error(command_, key, in.error()));
  return value;
}

}  // namespace kx
