#include "shell/seams.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kx {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

ShellSeams ShellSeams::from_environment() {
  ShellSeams s;
  std::string scheme = env("KESTRELIX_COLOR_SCHEME");
  if (scheme == "light") s.color_scheme = ColorScheme::light;
  if (scheme == "dark") s.color_scheme = ColorScheme::dark;
  s.request_log = env("KESTRELIX_TEST_REQUEST_LOG");
  s.console_to_stdout = env("KESTRELIX_TEST_CONSOLE") == "1";
  s.dialogs_dir = env("KESTRELIX_TEST_DIALOGS");
  s.exit_on_first_command = env("KESTRELIX_TEST_EXIT_ON_FIRST_COMMAND") == "1";
  s.foreign_origin = env("KESTRELIX_TEST_FOREIGN_ORIGIN");
  return s;
}

std::optional<std::string> DialogSeam::answer(const char* kind, const FileDialogRequest& request) {
  nlohmann::json asked = {{"kind", kind},
                          {"title", request.title},
                          {"filter", {{"name", request.filter.name}, {"extensions", request.filter.extensions}}},
                          {"proposed_name", request.proposed_name}};
  std::ofstream(dir_ + "/asked", std::ios::app) << asked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                                 << "\n";
  std::ifstream in(dir_ + "/answers");
  std::string line;
  for (std::size_t i = 0; i <= taken_; ++i)
    if (!std::getline(in, line)) return std::nullopt;
  ++taken_;
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace kx
