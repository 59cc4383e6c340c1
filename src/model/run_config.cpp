/*
 * Reads a run's configuration from one flat JSON object and writes it back in the same form, with
 * one template behind both input types. The reader fills a local record and moves it to the output
 * as its last step, so a failed read leaves the caller's value as it was.
 */
#include "model/run_config.hpp"

#include "model/json_argument.hpp"
#include "model/json_read.hpp"
#include "model/json_text.hpp"
#include "model/json_write.hpp"

namespace kx::json {
namespace {

template <class In>
bool read_run_config(In& in, RunConfig& out) {
  if (in.peek() != Kind::Object) return in.type_error("struct RunConfig");
  if (!in.begin_object()) return false;
  RunConfig rec;
  bool seen_ignore = false;
  std::vector<std::pair<std::string, Content>> aside;
  std::string_view key;
  while (true) {
    int r = in.next_record_key(key);
    if (r < 0) return false;
    if (r == 0) break;
    if (key == "ignore_validation") {
      // A repeat of this key fails at once; repeats of other keys are both set aside, for
      // read_part to judge.
      if (seen_ignore) return in.fail(duplicate_field(key));
      seen_ignore = true;
      if (!in.colon() || !read_value(in, rec.ignore_validation)) return false;
      continue;
    }
    if (!in.colon()) return false;
    aside.emplace_back(std::string(key), Content{});
    if (!read_value(in, aside.back().second)) return false;
  }
  // Faults in the parts are found only now; in a file they take the position of the closing brace.
  std::string error;
  // The order picks the reported fault: when both parts are faulty, the endpoints' error wins and
  // the client part is not read.
  if (!read_part(aside, rec.endpoints, error) || !read_part(aside, rec.client, error)) return in.fail(std::move(error));
  out = std::move(rec);
  return true;
}

}  // namespace

bool read_value(TextInput& in, RunConfig& out) { return read_run_config(in, out); }

bool read_value(ArgumentInput& in, RunConfig& out) { return read_run_config(in, out); }

void write_value(JsonWriter& w, const RunConfig& v) {
  w.begin_object();
  write_entries(w, v.endpoints);
  write_entries(w, v.client);
  w.key("ignore_validation");
  w.boolean(v.ignore_validation);
  w.end_object();
}

}  // namespace kx::json
