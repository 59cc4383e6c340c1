// The project store's runs: the run index, run files and step event files.
#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "browser/outcome.hpp"
#include "mask/mask.hpp"
#include "model/json_io.hpp"
#include "settings/resolve.hpp"
#include "steps/workflow.hpp"
#include "store/atomic_write.hpp"
#include "store/ids.hpp"
#include "store/project_store.hpp"
#include "store/run_values.hpp"
#include "util/file.hpp"
#include "util/path_text.hpp"
#include "util/seams.hpp"

namespace kx {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotLive =
    "this run was read back from disk, where its tokens are not kept: it can be read, not continued. Start a new run.";

// A run file: "{id}.json", not hidden, not a step event file. The rule works on the name itself.
bool is_run_file_name(std::string_view name) {
  return name.ends_with(".json") && !name.starts_with(".") && !name.ends_with(".events.json");
}

Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return could_not("create", folder, os_text(ec));
  return {};
}

}  // namespace

RunSummary summarize_run(const kx::Run& run) {
  RunSummary s{run.id, run.setup_id, run.number, run.started_at, run.workflow, run.options, {}};
  s.steps.reserve(run.steps.size());
  for (const auto& step : run.steps) s.steps.push_back({step.key, step.status, step.optional});
  return s;
}

Result<kx::Run> read_run_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return could_not("read", path, os_text(bytes.error()));
  auto run = json::from_text<kx::Run>(*bytes);
  if (!run) return fail(ErrorCode::Failed, fmt::format("{} is not a run: {}", path_text(path), run.error()));
  if (run->schema_version != ProjectStore::kSchemaVersion) return fail(ErrorCode::Failed, fmt::format("{} is in another format", path_text(path)));
  run->live = false;
  return std::move(*run);
}

void ProjectStore::load_run_index() {
  struct Entry {
    const std::string* project_id;
    fs::path path;
    std::optional<RunSummary> summary;
    std::string summary_json;
  };
  std::vector<Entry> entries;
  for (const auto& project : projects_) {
    if (!check_id(project.id)) continue;
    std::error_code ec;
    fs::directory_iterator it(runs_dir() / project.id, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (is_run_file_name(it->path().filename().string())) entries.push_back({&project.id, it->path(), std::nullopt, {}});
    }
  }
  // The files are read and parsed on several threads; the index is then filled in listing order,
  // so that of two files holding one id the later still wins.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < entries.size();)
      if (auto run = read_run_file(entries[i].path)) {
        entries[i].summary = summarize_run(*run);
        // Written here, on the reading threads, as the run lists at start will want it.
        entries[i].summary_json = json::to_compact(*entries[i].summary);
      }
  };
  unsigned workers = entries.size() < 64 ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  {
    std::vector<std::jthread> pool;
    try {
      for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: the ones that started, and this one, do the rest.
    }
    work();
  }
  std::vector<StoredRun> read;
  read.reserve(entries.size());
  for (auto& e : entries)
    if (e.summary) read.push_back(StoredRun{*e.project_id, std::move(*e.summary), std::move(e.summary_json)});
  stored_runs_.put_all(std::move(read));
}

Result<kx::Run> ProjectStore::create_run(std::string_view setup_id) {
  auto [project, setup] = find_setup(setup_id);
  if (!setup) return no_setup(setup_id);
  ResolvedClient resolved = resolve_client_settings(project->settings, setup->overrides);
  std::uint32_t number = setup->next_run_number + 1;
  setup->next_run_number = number;
  // The raised counter is saved first, so that a number is never handed out twice.
  KX_TRY(save_projects());

  kx::Run run;
  run.schema_version = kSchemaVersion;
  run.id = new_id();
  run.project_id = project->id;
  run.setup_id = setup->id;
  run.number = number;
  run.started_at = now_ms();
  run.provider = Provider::oidc;
  run.workflow = setup->workflow;
  run.options.pkce = resolved.pkce;
  run.discovery_url = project->discovery_url;
  run.config = RunConfig{project->config, std::move(resolved.client), setup->ignore_validation};
  run.discovered = project->discovered;
  run.values = fresh_run_values();
  run.steps = new_run_steps(run.workflow);
  run.live = true;
  refresh_configure_step(run);
  KX_TRY(save_run(run));
  return run;
}

Result<kx::Run> ProjectStore::get_run(std::string_view run_id) const {
  KX_TRY(check_id(run_id));
  std::string id(run_id);
  if (auto live = live_runs_.find(id); live != live_runs_.end()) return live->second;
  const StoredRun* stored = stored_runs_.find(id);
  if (!stored) return no_run(run_id);
  return read_run_file(runs_dir() / stored->project_id / (id + ".json"));
}

Result<kx::Run> ProjectStore::get_live_run(std::string_view run_id) const {
  auto run = get_run(run_id);
  if (run && !run->live) return fail(ErrorCode::NotLive, std::string(kNotLive));
  return run;
}

Result<const kx::Run*> ProjectStore::live_run(std::string_view run_id) const {
  if (check_id(run_id))
    if (auto live = live_runs_.find(std::string(run_id)); live != live_runs_.end()) return &live->second;
  // Not held: the failure get_live_run gives (a file that cannot be read, not_live or not_found).
  return std::unexpected(get_live_run(run_id).error());
}

Status ProjectStore::save_run(kx::Run run) {
  run.live = true;
  run.schema_version = kSchemaVersion;
  KX_TRY(check_id(run.project_id));
  fs::path folder = runs_dir() / run.project_id;
  KX_TRY(make_folder(folder));
  // Only the masked form is ever written; the held run keeps its values for the steps to come.
  JsonWriter w(true);
  if (run_mask_) json::write_value(w, run_mask_(run));
  else write_masked_run(w, run);
  std::string text = w.take();
  KX_TRY(check_id(run.id));
  KX_TRY(write_file_atomic(folder / (run.id + ".json"), text));
  stored_runs_.put(StoredRun{run.project_id, summarize_run(run), {}});
  std::string id = run.id;
  live_runs_.insert_or_assign(std::move(id), std::move(run));
  return {};
}

Result<std::vector<RunSummary>> ProjectStore::list_runs(std::string_view setup_id) const {
  if (!find_setup(setup_id)) return no_setup(setup_id);
  return stored_runs_.list(setup_id);
}

Result<std::string> ProjectStore::list_runs_json(std::string_view setup_id) const {
  if (!find_setup(setup_id)) return no_setup(setup_id);
  return stored_runs_.list_json(setup_id);
}

Status ProjectStore::delete_run(std::string_view run_id) {
  KX_TRY(check_id(run_id));
  std::string id(run_id);
  std::optional<StoredRun> stored = stored_runs_.take(id);
  if (!stored) return no_run(run_id);
  const std::string& project_id = stored->project_id;
  live_runs_.erase(id);
  std::error_code ec;
  fs::directory_iterator it(runs_dir() / project_id, ec);
  if (ec) return {};
  // The prefix ends with a dot, so "abcd.json" survives deleting "abc". The temporary files that a
  // write cut short left beside the run's files go with them.
  std::string prefix = id + ".";
  std::string run_file = id + ".json";
  auto is_own = [&](std::string_view name) {
    std::optional<std::string_view> staged = staged_target_name(name);
    return (staged ? *staged : name).starts_with(prefix);
  };
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_own(it->path().filename().string())) doomed.push_back(it->path());
  }
  // The run file goes last: a delete cut short leaves the run listed, and deleting it again
  // removes what is left, instead of leaving step events files that nothing lists.
  std::stable_partition(doomed.begin(), doomed.end(), [&](const fs::path& p) { return p.filename() != run_file; });
  for (const auto& path : doomed) {
    if (!fs::remove(path, ec) && ec) return fail(ErrorCode::Failed, os_text(ec));
  }
  return {};
}

Result<Project> ProjectStore::delete_setup(std::string_view setup_id) {
  auto [project, setup] = find_setup(setup_id);
  if (!setup) return no_setup(setup_id);
  if (project->setups.size() == 1)
    return fail(ErrorCode::InvalidInput, "a project keeps at least one setup: delete the project instead");
  for (const auto& run : KX_TRY(list_runs(setup_id))) KX_TRY(delete_run(run.id));
  project->setups.erase(project->setups.begin() + (setup - project->setups.data()));
  return saved(*project);
}

Status ProjectStore::write_step_events(const kx::Run& run, StepKey step, const std::vector<std::string>& events) {
  KX_TRY(check_id(run.project_id));
  fs::path folder = runs_dir() / run.project_id;
  KX_TRY(make_folder(folder));
  KX_TRY(check_id(run.id));
  // Always masked here, whether or not cookie values may be shown. The array goes out in pieces of
  // about a megabyte, each event read back, masked and written on its own (masking an array masks
  // each element alone), so that neither the whole text nor more than one event's tree is held.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece;
  std::size_t next = 0;
  bool closed = false;
  auto next_piece = [&]() -> std::string_view {
    piece.clear();
    if (closed) return piece;
    if (next == 0) piece += '[';
    for (; next < events.size() && piece.size() < kPiece; ++next) {
      if (next > 0) piece += ',';
      piece += json::to_compact(mask_json(event_value(events[next])));
    }
    if (next == events.size()) {
      piece += ']';
      closed = true;
    }
    return piece;
  };
  return write_file_atomic(folder / fmt::format("{}.{}.events.json", run.id, wire_name(step)), next_piece);
}

void ProjectStore::forget_cookie_values() {
  for (auto& [id, run] : live_runs_)
    for (auto& step : run.steps)
      for (auto& hop : step.hops) {
        for (auto& cookie : hop.cookies_sent) cookie.value.reset();
        for (auto& cookie : hop.cookies_set) cookie.value.reset();
      }
}

}  // namespace kx
