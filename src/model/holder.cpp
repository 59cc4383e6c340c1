#include "model/holder.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "model/json_core.hpp"
#include "model/json_value_input.hpp"

namespace kx {

TextResult<Holder> read_holder(const nlohmann::json& value) {
  using namespace json;
  constexpr auto& names = EnumInfo<HolderKind>::names;
  constexpr std::string_view expecting = "adjacently tagged enum Holder";
  auto kind_named = [&](const std::string& name) -> TextResult<HolderKind> {
    if (auto k = from_wire_name<HolderKind>(name)) return *k;
    return fail(unknown_variant(name, names));
  };

  Holder holder;
  if (value.is_object()) {
    bool have_kind = false, have_id = false;
    for (const auto& [key, item] : value.items()) {
      if (key == "kind") {
        ValueInput in(item);
        std::size_t index = 0;
        if (!in.read_enum(names, index)) return fail(in.error());
        holder.kind = static_cast<HolderKind>(index);
        have_kind = true;
      } else if (key == "id") {
        if (!item.is_string()) return fail(invalid_type(describe(item), "a string"));
        holder.id = item.get<std::string>();
        have_id = true;
      }
    }
    if (!have_kind) return fail(missing_field("kind"));
    if (!have_id) return fail(missing_field("id"));
    return holder;
  }
  if (value.is_array()) {
    if (value.empty()) return fail(invalid_length(0, expecting));
    const auto& kind = value[0];
    if (!kind.is_string()) return fail(invalid_type(describe(kind), "variant identifier"));
    holder.kind = KX_TRY(kind_named(kind.get<std::string>()));
    if (value.size() == 1) return fail(invalid_length(1, expecting));
    const auto& id = value[1];
    if (!id.is_string()) return fail(invalid_type(describe(id), "a string"));
    holder.id = id.get<std::string>();
    if (value.size() > 2) return fail(invalid_length(value.size(), "fewer elements in array"));
    return holder;
  }
  return fail(invalid_type(describe(value), expecting));
}

}  // namespace kx
