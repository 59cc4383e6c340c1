#pragma once
// Who holds a client secret or a private key: a project or a setup, by id. Read only from a
// command argument.
#include <string>

#include "model/enums.hpp"

namespace kx {

struct Holder {
  HolderKind kind = HolderKind::project;
  std::string id;
  bool operator==(const Holder&) const = default;
};

namespace json {
class ArgumentInput;
// The object {"kind", "id"} (keys in any order, others passed over) or the array [kind, id].
bool read_value(ArgumentInput& in, Holder& out);
}  // namespace json

}  // namespace kx
