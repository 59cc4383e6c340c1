#pragma once
// Test support: a data directory holding a big workspace, for the window's tests and benchmarks
// of large trees. One project with its setups and runs is made by the store, then copied under
// new ids into the projects file and the runs folders, so that 10,000 runs take seconds (each
// create_run through the store rewrites the projects file). Project p is named "Project 007" for
// p = 7, its setups "Template"'s, its runs numbered 1 up; every id is 12 characters as the store's.
#include <string>

#include <nlohmann/json.hpp>

#include "temp_dir.hpp"

namespace kx::test {

struct BigWorkspace {
  BigWorkspace(int projects, int setups_per_project, int runs_per_setup);

  int projects, setups_per_project, runs_per_setup;
  TempDir dir{"kx-big-workspace-"};
  // Every project and setup id: the "tree-expanded" value that unfolds the whole tree.
  nlohmann::json expanded = nlohmann::json::array();
  std::string error;  // empty once it reads back whole

  // The tree's rows with everything unfolded (five runs at most per setup).
  int rows() const;
  static std::string project_id(int p);
  static std::string setup_id(int p, int s);
  static std::string run_id(int p, int s, int r);
};

}  // namespace kx::test
