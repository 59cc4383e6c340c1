#pragma once
// The rules that the floor's own files share, and nothing else: only src/mask/ includes this. The
// value rules here are the ones the lists of text.hpp apply, kept apart so that the run file's
// writer applies the same rule to each value it writes; the form and multipart maskers are the
// text rules that the body maskers of json.cpp reach for. Like the public ones, none keeps state,
// fails or throws.
#include <optional>
#include <string>
#include <string_view>

#include "mask/text.hpp"
#include "model/http.hpp"

namespace kx::mask_detail {

// The text of a masked value: empty stays empty.
inline std::string mask_unless_empty(const std::string& value) {
  return value.empty() ? std::string() : std::string(kMask);
}

// The rule of one header-like value, for the list and for the run file.
std::string mask_named_value(std::string_view name, const std::string& value);
// The rule of one parameter's value, for the list and for the run file; a request's headers are
// parameters too, and their Cookie header is masked as one.
std::string mask_param_value(const Param& param, bool header);

// Which names of a form or a multipart body are secret.
using NameTest = bool (*)(std::string_view name);

// A form body of "&"-separated fields; a field is masked (even when empty) when `secret` says so.
std::string mask_form(std::string_view form, NameTest secret);
// A multipart/form-data body, found by its first line ("--" and the boundary): the content of every
// part whose name `secret` picks becomes the mask (even when empty), and the rest of the body is kept
// byte for byte. A body cut short has its last part masked to the end. None when the body is not
// multipart form data (no first boundary line, or no part that names a Content-Disposition).
std::optional<std::string> mask_multipart(std::string_view body, NameTest secret);
// A free-text body may begin with a bare pair that mask_pairs never looks at (a form-encoded answer
// followed by a line break, say). Leading white space is skipped; the pair ends where a mask_pairs
// pair would end or at white space.
std::string mask_leading_pair(std::string_view text);

}  // namespace kx::mask_detail
