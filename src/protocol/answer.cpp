#include "protocol/answer.hpp"

#include "model/json_read.hpp"
#include "model/json_text.hpp"

namespace kx {

std::optional<nlohmann::json> parse_answer(std::string_view body) {
  json::TextInput in(body, kAnswerDepth);
  nlohmann::json value;
  if (!in.read_free(value) || !in.finish()) return std::nullopt;
  return value;
}

}  // namespace kx
