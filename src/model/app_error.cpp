#include "model/app_error.hpp"

#include "model/json_writer.hpp"

namespace kx {

std::string_view wire_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::NotFound: return "not_found";
    case ErrorCode::InvalidInput: return "invalid_input";
    case ErrorCode::NotLive: return "not_live";
    case ErrorCode::BrowserUnavailable: return "browser_unavailable";
    case ErrorCode::Refused: return "refused";
    case ErrorCode::Failed: return "failed";
  }
  return "failed";
}

std::string_view debug_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::NotFound: return "NotFound";
    case ErrorCode::InvalidInput: return "InvalidInput";
    case ErrorCode::NotLive: return "NotLive";
    case ErrorCode::BrowserUnavailable: return "BrowserUnavailable";
    case ErrorCode::Refused: return "Refused";
    case ErrorCode::Failed: return "Failed";
  }
  return "Failed";
}

std::string AppError::debug() const {
  std::string out = "AppError { code: ";
  out += debug_name(code);
  out += ", message: ";
  append_json_string(out, message);
  out += " }";
  return out;
}

std::string AppError::to_json() const {
  JsonWriter w(false);
  w.begin_object();
  w.key("code");
  w.string(wire_name(code));
  w.key("message");
  w.string(message);
  w.end_object();
  return w.take();
}

}  // namespace kx
