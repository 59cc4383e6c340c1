#pragma once
// A provider's answer read as JSON.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kx {

// Answers nest at most this deep: kept in a run file as an artifact (two levels down), a deeper
// one would make the whole run file unreadable.
inline constexpr int kAnswerDepth = 125;

// The JSON value of a body that is one JSON document nested at most kAnswerDepth levels; none for
// anything else, which then counts as not JSON.
std::optional<nlohmann::json> parse_answer(std::string_view body);

}  // namespace kx
