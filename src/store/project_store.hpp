#pragma once
// The single owner of all projects and runs, in memory and on disk. Every operation runs under the
// store lock of the application state; none keeps that lock itself. Answers are always copies.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_error.hpp"
#include "model/client_settings.hpp"
#include "model/project.hpp"
#include "model/run.hpp"
#include "store/run_index.hpp"

namespace kx {

// What saving a run's configuration puts into its project and setup.
struct RunConfiguration {
  std::string discovery_url;
  Endpoints endpoints;
  Discovered discovered;
  ClientSettings settings;     // the project's client settings
  ClientOverrides overrides;   // the setup's
  bool ignore_validation = false;
};

// A file or folder that opening moved aside, and where it went.
struct MovedAside {
  std::filesystem::path from;
  std::filesystem::path to;
  bool operator==(const MovedAside&) const = default;
};

class ProjectStore {
 public:
  static constexpr std::uint32_t kSchemaVersion = 3;

  // Opens the data directory: projects.json, then the index of every run file.
  static Result<ProjectStore> open(const std::filesystem::path& data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::vector<Project>& projects() const { return projects_; }
  // What opening moved aside because this version cannot read it: the projects file, then the
  // runs folder when there was one; empty when the files were read (or there were none).
  const std::vector<MovedAside>& moved_aside() const { return moved_aside_; }

  // Projects and setups. Each change is made in memory first and then the whole projects file is
  // saved; a failed save fails the operation, and the change stays for the next save.
  Status save_projects();
  Result<Project> get_project(std::string_view project_id) const;
  Result<std::pair<Project, Setup>> get_setup(std::string_view setup_id) const;
  Result<Project> create_project(std::string_view name);
  Result<Project> rename_project(std::string_view project_id, std::string_view name);
  // The ids that held secrets: the project's, then its setups' in order.
  Result<std::vector<std::string>> delete_project(std::string_view project_id);
  Result<Project> update_project_config(std::string_view project_id, std::string_view discovery_url,
                                        Endpoints config);
  Result<Project> update_project_settings(std::string_view project_id, ClientSettings settings);
  Result<Project> set_project_discovery(std::string_view project_id, std::string_view discovery_url,
                                        Discovered discovered);
  Result<Project> save_project_provider(std::string_view project_id, std::string discovery_url, Endpoints config,
                                        Discovered discovered);
  Result<Project> create_setup(std::string_view project_id, std::string_view name, WorkflowId workflow);
  Result<Project> rename_setup(std::string_view setup_id, std::string_view name);
  Result<Project> duplicate_setup(std::string_view setup_id);
  Result<Project> update_setup_overrides(std::string_view setup_id, ClientOverrides overrides);
  Result<Project> save_setup_overrides(std::string_view setup_id, ClientOverrides overrides, bool ignore_validation);
  // The provider, the settings and the setup's overrides and flag at once, with one save; a failed
  // save leaves the project as it was.
  Result<Project> save_run_configuration(std::string_view project_id, std::string_view setup_id,
                                         RunConfiguration config);
  Result<Project> set_ignore_validation(std::string_view setup_id, bool ignore_validation);
  // Deletes the setup's runs first, highest number first.
  Result<Project> delete_setup(std::string_view setup_id);

  // Runs. A run is written to its file first and replaces the held run only after that.
  Result<kx::Run> create_run(std::string_view setup_id);
  Result<kx::Run> get_run(std::string_view run_id) const;
  Result<kx::Run> get_live_run(std::string_view run_id) const;
  // The held live run itself, to be read before the store lock is let go; fails as get_live_run.
  Result<const kx::Run*> live_run(std::string_view run_id) const;
  Status save_run(kx::Run run);
  Result<std::vector<RunSummary>> list_runs(std::string_view setup_id) const;
  // The same list as its compact JSON text, as the run list command answers it.
  Result<std::string> list_runs_json(std::string_view setup_id) const;
  // Removes the run with its files ("{run}." and what follows) and the temporary files beside them.
  Status delete_run(std::string_view run_id);
  // The step's captured browser events (their texts, browser/outcome.hpp), masked, as
  // "{run}.{step}.events.json".
  Status write_step_events(const kx::Run& run, StepKey step, const std::vector<std::string>& events);
  void forget_cookie_values();

  // Export without ids or secrets, and import under fresh ids and a unique name.
  Result<std::string> export_project(std::string_view project_id) const;
  Result<Project> import_project(std::string_view text);

  // Test seam: what save_run writes in place of the run (its masked form in production).
  using RunMask = std::function<kx::Run(const kx::Run&)>;
  void set_run_mask_for_tests(RunMask mask) { run_mask_ = std::move(mask); }

 private:
  explicit ProjectStore(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  static Result<std::vector<MovedAside>> reset_files(const std::filesystem::path& data_dir);
  void load_run_index();
  Project* find_project(std::string_view project_id);
  std::pair<Project*, Setup*> find_setup(std::string_view setup_id);
  const Setup* find_setup(std::string_view setup_id) const;
  std::filesystem::path runs_dir() const { return data_dir_ / "runs"; }
  Result<Project> saved(const Project& project);

  // Where each setup stood in projects_ when the places were last gathered. A hint only: every use
  // checks the setup found there, and a setup not found there is looked for in projects_ itself,
  // so that no change of the projects has to keep the places up to date.
  struct SetupPlace {
    std::size_t project = 0;
    std::size_t setup = 0;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  const SetupPlace* place_of(std::string_view setup_id) const;
  void gather_setup_places() const;
  std::pair<const Project*, const Setup*> locate_setup(std::string_view setup_id) const;

  std::filesystem::path data_dir_;
  std::vector<Project> projects_;
  mutable std::unordered_map<std::string, SetupPlace, TextHash, std::equal_to<>> setup_places_;
  // Two setups shared an id when the places were gathered: the places are not used at all, and
  // every lookup finds the first of them as a walk of projects_ does.
  mutable bool setup_ids_shared_ = false;
  std::unordered_map<std::string, kx::Run> live_runs_;
  RunIndex stored_runs_;
  RunMask run_mask_;
  std::vector<MovedAside> moved_aside_;
};

// The not_found errors of an id that names nothing: "no project with id {}", "no setup with id {}".
std::unexpected<AppError> no_project(std::string_view id);
std::unexpected<AppError> no_setup(std::string_view id);
// The refusal of a blank project name, on rename and on import.
inline constexpr std::string_view kProjectNeedsName = "a project needs a name";

// Reads a run file; the run it gives is never live.
Result<kx::Run> read_run_file(const std::filesystem::path& path);
RunSummary summarize_run(const kx::Run& run);

}  // namespace kx
