/*
 * Fills a data directory with many projects, setups and runs and checks that it reads back. The
 * store makes one real project, so the file layout is its own; the constructor then loads that
 * project's JSON, groups its runs by setup, and writes copies with ids computed from their
 * indexes. Those id functions are shared with callers, who can name a row without searching for
 * it. Reopening the store at the end sets error if the counts differ.
 */
#include "big_workspace.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "store/project_store.hpp"

namespace kx::test {

namespace fs = std::filesystem;
using nlohmann::json;

std::string BigWorkspace::project_id(int p) { return fmt::format("proj{:03d}xxxxx", p); }
std::string BigWorkspace::setup_id(int p, int s) { return fmt::format("p{:03d}set{:02d}xxx", p, s); }
// Ids stay 12 characters while p is below 1000, s below 100 and r below 10: run_id(3, 2, 1) is
// "p003s02run1x".
std::string BigWorkspace::run_id(int p, int s, int r) { return fmt::format("p{:03d}s{:02d}run{:d}x", p, s, r); }

int BigWorkspace::rows() const {
  // For 2 projects of 3 setups with 10 runs each: 2 + 6 + 6 * 5 = 38.
  return projects + projects * setups_per_project + projects * setups_per_project * std::min(runs_per_setup, 5);
}

BigWorkspace::BigWorkspace(int projects_, int setups_per_project_, int runs_per_setup_)
    : projects(projects_), setups_per_project(setups_per_project_), runs_per_setup(runs_per_setup_) {
  {
    auto store = ProjectStore::open(dir.path()).value();
    Project p = store.create_project("Template").value();
    const WorkflowId workflows[] = {WorkflowId::authorization_code, WorkflowId::jwt_bearer, WorkflowId::client_credentials};
    // Starts at 1 because the new project is counted on to bring its first setup.
    for (int s = 1; s < setups_per_project; ++s)
      p = store.create_setup(p.id, fmt::format("Setup {}", s), workflows[s % 3]).value();
    for (const Setup& setup : p.setups)
      for (int r = 0; r < runs_per_setup; ++r) (void)store.create_run(setup.id).value();
  }
  std::ifstream in(dir / "projects.json");
  json file = json::parse(in);
  const json tmpl = file["projects"][0];
  const std::string tmpl_id = tmpl["id"];
  std::vector<std::vector<json>> tmpl_runs(static_cast<std::size_t>(setups_per_project));
  for (const auto& entry : fs::directory_iterator(dir / "runs" / tmpl_id)) {
    std::ifstream run_in(entry.path());
    json run = json::parse(run_in);
    for (int s = 0; s < setups_per_project; ++s)
      if (run["setup_id"] == tmpl["setups"][static_cast<std::size_t>(s)]["id"]) tmpl_runs[static_cast<std::size_t>(s)].push_back(run);
  }
  // A directory is listed in no set order, so sorting by number makes r follow the template's run
  // order.
  for (auto& runs : tmpl_runs)
    std::sort(runs.begin(), runs.end(), [](const json& a, const json& b) { return a["number"] < b["number"]; });
  fs::remove_all(dir / "runs" / tmpl_id);
  file["projects"] = json::array();
  for (int p = 0; p < projects; ++p) {
    json project = tmpl;
    project["id"] = project_id(p);
    project["name"] = fmt::format("Project {:03d}", p);
    expanded.push_back(project_id(p));
    fs::create_directories(dir / "runs" / project_id(p));
    for (int s = 0; s < setups_per_project; ++s) {
      json& setup = project["setups"][static_cast<std::size_t>(s)];
      setup["id"] = setup_id(p, s);
      // The copies take numbers 1 to runs_per_setup, so the next free one follows them.
      setup["next_run_number"] = runs_per_setup + 1;
      expanded.push_back(setup_id(p, s));
      int r = 0;
      for (json run : tmpl_runs[static_cast<std::size_t>(s)]) {
        run["id"] = run_id(p, s, r);
        run["project_id"] = project_id(p);
        run["setup_id"] = setup_id(p, s);
        run["number"] = r + 1;
        std::ofstream(dir / "runs" / project_id(p) / (run_id(p, s, r) + ".json")) << run.dump(2);
        ++r;
      }
    }
    file["projects"].push_back(project);
  }
  std::ofstream(dir / "projects.json") << file.dump(2);
  // Only the project count and the last setup's runs are compared.
  auto reopened = ProjectStore::open(dir.path());
  if (!reopened || reopened->projects().size() != static_cast<std::size_t>(projects) ||
      reopened->list_runs(setup_id(projects - 1, setups_per_project - 1)).value().size() !=
          static_cast<std::size_t>(runs_per_setup))
    error = "the big workspace's data directory does not read back";
}

}  // namespace kx::test
