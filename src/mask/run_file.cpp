#include "mask/run_file.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mask/internal.hpp"
#include "mask/json.hpp"
#include "mask/text.hpp"
#include "model/json_io.hpp"

namespace kx {

using Json = nlohmann::json;
using namespace mask_detail;

// The run file, written straight from the held run. Each record goes out through its field table;
// the few fields the file masks are written by the rules below, every other one as it is held.
namespace {

template <class V, class T>
constexpr bool is = std::is_same_v<std::remove_cvref_t<V>, T>;

// `masked(key, member)` writes a field the file masks and answers true, or answers false to have
// the field written as held.
template <class T, class F>
void write_record(JsonWriter& w, const T& rec, F&& masked) {
  w.begin_object();
  json::for_each_field(rec, [&](std::string_view key, const auto& member) {
    w.key(key);
    if (!masked(key, member)) json::write_value(w, member);
  });
  w.end_object();
}

void write_params(JsonWriter& w, const std::vector<Param>& params, bool headers = false) {
  w.begin_array();
  for (const Param& p : params)
    write_record(w, p, [&](std::string_view key, const auto&) {
      if (key != "value") return false;
      w.string(mask_param_value(p, headers));
      return true;
    });
  w.end_array();
}

void write_named_values(JsonWriter& w, const std::vector<HeaderPair>& pairs) {
  w.begin_array();
  for (const auto& [name, value] : pairs) {
    w.begin_array();
    w.string(name);
    w.string(mask_named_value(name, value));
    w.end_array();
  }
  w.end_array();
}

// Every cookie value is dropped, whatever the list.
void write_cookies(JsonWriter& w, const std::vector<Cookie>& cookies) {
  w.begin_array();
  for (const Cookie& c : cookies)
    write_record(w, c, [&](std::string_view key, const auto&) {
      if (key != "value") return false;
      w.null();
      return true;
    });
  w.end_array();
}

void write_hop(JsonWriter& w, const Hop& hop) {
  write_record(w, hop, [&](std::string_view key, const auto& v) {
    if constexpr (is<decltype(v), std::vector<HeaderPair>>) {
      write_named_values(w, v);
    } else if constexpr (is<decltype(v), std::vector<Cookie>>) {
      write_cookies(w, v);
    } else if constexpr (is<decltype(v), std::string>) {
      if (key != "url") return false;
      w.string(mask_pairs(v));
    } else if constexpr (is<decltype(v), std::optional<std::string>>) {
      if (!v || (key != "location" && key != "body")) return false;
      // A hop's body is what was sent: a request body.
      w.string(key == "body" ? mask_request_body(*v) : mask_pairs(*v));
    } else {
      return false;
    }
    return true;
  });
}

void write_step(JsonWriter& w, const kx::Step& step) {
  write_record(w, step, [&](std::string_view, const auto& v) {
    if constexpr (is<decltype(v), std::optional<HttpRequest>>) {
      if (!v) return false;
      write_record(w, *v, [&](std::string_view key, const auto& m) {
        if constexpr (is<decltype(m), std::vector<Param>>) {
          write_params(w, m, key == "headers");
        } else if constexpr (is<decltype(m), std::string>) {
          if (key != "url") return false;
          w.string(mask_pairs(m));
        } else {
          return false;
        }
        return true;
      });
    } else if constexpr (is<decltype(v), std::optional<HttpResponse>>) {
      if (!v) return false;
      write_record(w, *v, [&](std::string_view key, const auto& m) {
        if constexpr (is<decltype(m), std::string>) {
          if (key != "body") return false;
          w.string(mask_body(m));
          return true;
        } else {
          return false;
        }
      });
    } else if constexpr (is<decltype(v), std::vector<Hop>>) {
      w.begin_array();
      for (const Hop& hop : v) write_hop(w, hop);
      w.end_array();
    } else {
      return false;
    }
    return true;
  });
}

// The flat object of the configuration: the endpoints, the client part with its two lists of extra
// parameters masked, and ignore_validation.
void write_config(JsonWriter& w, const RunConfig& config) {
  w.begin_object();
  json::write_entries(w, config.endpoints);
  json::for_each_field(config.client, [&](std::string_view key, const auto& member) {
    w.key(key);
    if constexpr (is<decltype(member), std::vector<Param>>) write_params(w, member);
    else json::write_value(w, member);
  });
  w.key("ignore_validation");
  w.boolean(config.ignore_validation);
  w.end_object();
}

void write_artifacts(JsonWriter& w, const Artifacts& artifacts) {
  write_record(w, artifacts, [&](std::string_view key, const auto& v) {
    if constexpr (is<decltype(v), std::optional<std::string>>) {
      if (!v) return false;
      if (key == "redirect_url" || key == "logout_redirect_url") w.string(mask_pairs(*v));
      else if (key == "assertion") w.string(mask_unless_empty(*v));
      else return false;
    } else if constexpr (is<decltype(v), std::optional<Json>>) {
      if (!v || key != "tokens") return false;
      w.value(mask_json(*v));
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace

void write_masked_run(JsonWriter& w, const kx::Run& run) {
  write_record(w, run, [&](std::string_view, const auto& v) {
    if constexpr (is<decltype(v), RunConfig>) {
      write_config(w, v);
    } else if constexpr (is<decltype(v), std::vector<kx::Step>>) {
      w.begin_array();
      for (const kx::Step& step : v) write_step(w, step);
      w.end_array();
    } else if constexpr (is<decltype(v), Artifacts>) {
      write_artifacts(w, v);
    } else {
      return false;
    }
    return true;
  });
}

kx::Run mask_run(const kx::Run& run) {
  JsonWriter w(false);
  write_masked_run(w, run);
  auto back = json::from_text<kx::Run>(w.text());
  if (back) return std::move(*back);
  // Not reached: the writer writes every field of a run. Should it ever be, nothing held leaks.
  kx::Run bare;
  bare.id = run.id;
  bare.project_id = run.project_id;
  bare.setup_id = run.setup_id;
  return bare;
}

}  // namespace kx
