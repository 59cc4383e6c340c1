#pragma once
// Who holds a client secret or a private key: a project or a setup, by id. Read only from a
// command argument.
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/enums.hpp"
#include "util/result.hpp"

namespace kx {

struct Holder {
  HolderKind kind = HolderKind::project;
  std::string id;
  bool operator==(const Holder&) const = default;
};

// The object {"kind", "id"} (keys in any order, others skipped) or the array [kind, id].
TextResult<Holder> read_holder(const nlohmann::json& value);

}  // namespace kx
