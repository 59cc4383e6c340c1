/*
 * Writes a StepRequest by hand, since each alternative of its variant has keys of its own; "state"
 * comes first and tells which of them follow.
 */
#include "model/run.hpp"

#include "model/json_write.hpp"

namespace kx::json {

void write_value(JsonWriter& w, const StepRequest& v) {
  w.begin_object();
  w.key("state");
  if (const auto* ready = std::get_if<StepRequest::Ready>(&v.state)) {
    w.string("ready");
    w.key("request");
    write_value(w, ready->request);
  } else if (const auto* waiting = std::get_if<StepRequest::Waiting>(&v.state)) {
    w.string("waiting");
    w.key("what");
    w.string(waiting->what);
    w.key("step");
    w.uint(waiting->step);
  } else {
    w.string("blocked");
    w.key("reason");
    // A fourth alternative would land here and make std::get throw.
    w.string(std::get<StepRequest::Blocked>(v.state).reason);
  }
  w.end_object();
}

}  // namespace kx::json
