/*
 * Turns environment variables into a ShellSeams value and keeps its test traffic in plain files.
 * Both dialog methods log through record before anything else, so a file dialog is on disk even
 * when no answer is left. DialogSeam carries one piece of state between calls, the count of answer
 * lines used.
 */
#include "test_seams.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

namespace kx::test {
namespace {

// Unset and empty variables look the same to callers, so either leaves a seam off.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void record(const std::string& dir, const nlohmann::json& asked) {
  // Replacing invalid UTF-8 keeps dump from throwing on odd text.
  std::ofstream(dir + "/asked", std::ios::app) << asked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                                << "\n";
}

}  // namespace

ShellSeams seams_from_environment() {
  ShellSeams s;
  if (std::string log = env("KESTRELIX_TEST_REQUEST_LOG"); !log.empty()) {
    // Held by shared_ptr because a mutex cannot be copied, while the lambda capturing it can.
    auto mutex = std::make_shared<std::mutex>();
    s.page_requested = [log, mutex](std::string_view url) {
      std::lock_guard lock(*mutex);
      std::ofstream(log, std::ios::app) << url << "\n";
    };
  }
  s.console_to_stdout = env("KESTRELIX_TEST_CONSOLE") == "1";
  if (std::string dir = env("KESTRELIX_TEST_DIALOGS"); !dir.empty()) s.dialogs = std::make_shared<DialogSeam>(dir);
  s.exit_on_first_command = env("KESTRELIX_TEST_EXIT_ON_FIRST_COMMAND") == "1";
  s.foreign_origin = env("KESTRELIX_TEST_FOREIGN_ORIGIN");
  return s;
}

std::optional<std::string> DialogSeam::file_dialog(const char* kind, const FileDialogRequest& request) {
  record(dir_, {{"kind", kind},
                {"title", request.title},
                {"filter", {{"name", request.filter.name}, {"extensions", request.filter.extensions}}},
                {"proposed_name", request.proposed_name}});
  std::ifstream in(dir_ + "/answers");
  std::string line;
  // Rereads from the top: with taken_ at 2, two lines are skipped and the third is kept.
  for (std::size_t i = 0; i <= taken_; ++i)
    if (!std::getline(in, line)) return std::nullopt;
  // Counted before parsing, so a null or malformed line is used up too.
  ++taken_;
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

void DialogSeam::message_dialog(const MessageDialogRequest& request) {
  record(dir_, {{"kind", request.kind == MessageKind::error ? "error" : "notice"},
                {"text", request.text},
                {"detail", request.detail}});
}

}  // namespace kx::test
