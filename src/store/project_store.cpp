// The project store's projects and setups, and opening a data directory.
#include "store/project_store.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#endif

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "model/json_io.hpp"
#include "protocol/discovery.hpp"
#include "settings/resolve.hpp"
#include "store/atomic_write.hpp"
#include "store/ids.hpp"
#include "util/file.hpp"
#include "util/path_text.hpp"
#include "util/seams.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace fs = std::filesystem;

namespace {

// "20261221T151728Z": the moment a file of another layout was set aside.
std::string utc_stamp() {
  // The stamp is in UTC, so backup names do not depend on the user's time zone. It takes 16
  // characters and a null, well within the buffer.
  std::time_t t = std::chrono::system_clock::to_time_t(seams::system_now());
  std::tm tm{};
#ifdef _WIN32
  // Windows takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Moves `from` to "{name}.{stamp}.bak" beside it, or "{name}.{stamp}-2.bak" and so on when that
// exists: an earlier backup is never replaced. The path it now has.
Result<fs::path> move_aside(const fs::path& from, const std::string& stamp) {
  // The first try has no number and the second is 2: projects.json becomes
  // projects.json.20261221T151728Z.bak, then projects.json.20261221T151728Z-2.bak. A taken name
  // moves on to the next number, while other errors end the loop.
  for (unsigned n = 1;; ++n) {
    std::string suffix = n == 1 ? fmt::format(".{}.bak", stamp) : fmt::format(".{}-{}.bak", stamp, n);
    fs::path to = from;
    to += suffix;
#ifdef _WIN32
    // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces what is there.
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // taken.
    if (fs::exists(fs::symlink_status(to, ec))) continue;
    fs::rename(from, to, ec);
    if (!ec) return to;
    return fail(ErrorCode::Failed, fmt::format("could not move {} aside: {}", path_text(from), os_text(ec)));
#else
    // RENAME_NOREPLACE makes the check and the move one step, so a file that appears in between is
    // not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    // Kept at once, since later calls may change errno.
    int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) continue;
    return fail(ErrorCode::Failed, fmt::format("could not move {} aside: {}", path_text(from),
                                               os_text(std::error_code(err, std::generic_category()))));
#endif
  }
}

// Writes the layout that open reads back. The version stands beside the projects so that open can
// read it without understanding the rest.
std::string pretty_contents(const std::vector<Project>& projects) {
  JsonWriter w(true);
  w.begin_object();
  w.key("schema_version");
  w.uint(ProjectStore::kSchemaVersion);
  w.key("projects");
  json::write_value(w, projects);
  w.end_object();
  return w.take();
}

}  // namespace

std::unexpected<AppError> no_project(std::string_view id) {
  return fail(ErrorCode::NotFound, fmt::format("no project with id {}", id));
}
std::unexpected<AppError> no_setup(std::string_view id) {
  return fail(ErrorCode::NotFound, fmt::format("no setup with id {}", id));
}

// Reads the file in two passes, first the version alone and then the contents, so a file of
// another version is never parsed as the current layout. The run index is loaded last, after
// reset_files may have moved the runs folder away.
Result<ProjectStore> ProjectStore::open(const fs::path& data_dir) {
  ProjectStore store(data_dir);
  fs::path file = data_dir / "projects.json";
  auto bytes = read_file(file);
  if (!bytes) {
    // A missing file is a normal first start with no projects. Any other read error is returned,
    // because starting empty would let the next save replace a file that is there.
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      store.load_run_index();
      return store;
    }
    return fail(ErrorCode::Failed, os_text(bytes.error()));
  }
  auto version = json::from_text<Version>(*bytes);
  if (!version || version->schema_version != kSchemaVersion) {
    // Another layout (or no readable one): start empty, but keep the user's files aside.
    store.moved_aside_ = KX_TRY(reset_files(data_dir));
  } else {
    auto contents = json::from_text<Contents>(*bytes);
    // The version is right but the contents do not parse: opening fails and the file stays in
    // place, so no save can overwrite it.
    if (!contents) return fail(ErrorCode::Failed, fmt::format("{} is corrupt: {}", path_text(file), contents.error()));
    store.projects_ = std::move(contents->projects);
  }
  store.load_run_index();
  return store;
}

// projects.json must exist, since failing to move it is an error; the runs folder may be absent.
// Both get the same stamp, which shows that the two backups belong together.
Result<std::vector<MovedAside>> ProjectStore::reset_files(const fs::path& data_dir) {
  std::string stamp = utc_stamp();
  std::vector<MovedAside> moved;
  fs::path file = data_dir / "projects.json";
  moved.push_back({file, KX_TRY(move_aside(file, stamp))});
  std::error_code ec;
  fs::path runs = data_dir / "runs";
  if (fs::exists(fs::symlink_status(runs, ec))) moved.push_back({runs, KX_TRY(move_aside(runs, stamp))});
  return moved;
}

// Each save writes the whole list, so it also carries changes that an earlier failed save left in
// memory.
Status ProjectStore::save_projects() { return write_file_atomic(data_dir_ / "projects.json", pretty_contents(projects_)); }

// The pointer holds only until projects_ gains or loses an element.
Project* ProjectStore::find_project(std::string_view project_id) {
  for (auto& p : projects_)
    if (p.id == project_id) return &p;
  return nullptr;
}

// Treats a remembered place as a hint and returns it only if it is in range and the setup there
// still has this id. For example, duplicating the setup at {0, 0} puts the copy at {0, 1}; the
// place {0, 1} remembered for the next setup now finds the copy's id, so the answer is null and
// the caller walks.
const ProjectStore::SetupPlace* ProjectStore::place_of(std::string_view setup_id) const {
  // When two setups share an id, a stale place could match the later one while a walk finds the
  // first, so places are not used at all.
  if (setup_ids_shared_) return nullptr;
  auto it = setup_places_.find(setup_id);
  if (it == setup_places_.end()) return nullptr;
  const SetupPlace& at = it->second;
  if (at.project >= projects_.size() || at.setup >= projects_[at.project].setups.size()) return nullptr;
  return projects_[at.project].setups[at.setup].id == setup_id ? &at : nullptr;
}

// try_emplace keeps the first setup of an id and reports a repeat, which sets the flag. Nothing
// here clears the flag again, so from then on lookups walk.
void ProjectStore::gather_setup_places() const {
  setup_places_.clear();
  for (std::size_t p = 0; p < projects_.size(); ++p)
    for (std::size_t s = 0; s < projects_[p].setups.size(); ++s)
      if (!setup_places_.try_emplace(projects_[p].setups[s].id, SetupPlace{p, s}).second) setup_ids_shared_ = true;
}

// Every command on a setup looks it up by id, and a tree of thousands of setups lists the runs
// of each of them at start: the places answer at once, and a walk is only needed after a change.
std::pair<const Project*, const Setup*> ProjectStore::locate_setup(std::string_view setup_id) const {
  if (const SetupPlace* at = place_of(setup_id)) {
    const Project& p = projects_[at->project];
    return {&p, &p.setups[at->setup]};
  }
  for (const auto& p : projects_)
    for (const auto& s : p.setups)
      if (s.id == setup_id) {
        // The places are out of date: gathered again for the lookups to come.
        if (!setup_ids_shared_) gather_setup_places();
        // Gathering changes only the places, not projects_, so both pointers are still valid.
        return {&p, &s};
      }
  return {nullptr, nullptr};
}

// Casting const away is allowed because this overload runs on a store that is not const. The
// pointers last until the projects or that project's setups are added to or removed from.
std::pair<Project*, Setup*> ProjectStore::find_setup(std::string_view setup_id) {
  auto [p, s] = locate_setup(setup_id);
  return {const_cast<Project*>(p), const_cast<Setup*>(s)};
}

const Setup* ProjectStore::find_setup(std::string_view setup_id) const { return locate_setup(setup_id).second; }

// The common end of most edits: saves, then returns a copy of the changed project. On failure the
// caller gets the error but the edit stays in memory, unlike in save_run_configuration, which
// undoes it.
Result<Project> ProjectStore::saved(const Project& project) {
  Project copy = project;
  KX_TRY(save_projects());
  return copy;
}

Result<Project> ProjectStore::get_project(std::string_view project_id) const {
  for (const auto& p : projects_)
    if (p.id == project_id) return p;
  return no_project(project_id);
}

Result<std::pair<Project, Setup>> ProjectStore::get_setup(std::string_view setup_id) const {
  auto [p, s] = locate_setup(setup_id);
  if (!s) return no_setup(setup_id);
  return std::pair{*p, *s};
}

// A blank name becomes "New project", and unique_name then settles clashes with the projects
// already there. A project starts with one authorization code setup.
Result<Project> ProjectStore::create_project(std::string_view name) {
  std::string_view trimmed = trim(name);
  std::string wanted = trimmed.empty() ? std::string("New project") : std::string(trimmed);
  Project p;
  p.name = unique_name(wanted, projects_);
  p.settings = default_client_settings();
  p.id = new_id();
  // Needs the settings filled in above, since the new setup is made from them.
  p.setups.push_back(new_setup("", WorkflowId::authorization_code, p.settings));
  p.created_at = now_ms();
  projects_.push_back(std::move(p));
  // p has been moved from, so the stored element is the one to save and return.
  return saved(projects_.back());
}

// The name is checked before the project is looked up, so a blank name is reported even for an
// unknown id. The trimmed name is stored without passing through unique_name.
Result<Project> ProjectStore::rename_project(std::string_view project_id, std::string_view name) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return fail(ErrorCode::InvalidInput, std::string(kProjectNeedsName));
  Project* p = find_project(project_id);
  if (!p) return no_project(project_id);
  p->name = std::string(trimmed);
  return saved(*p);
}

// Returns the ids that are gone, the project's first and then its setups'. Memory is cleared
// first, then the runs folder, then projects.json is written; a folder that cannot be removed ends
// the call before that write.
Result<std::vector<std::string>> ProjectStore::delete_project(std::string_view project_id) {
  auto it = std::find_if(projects_.begin(), projects_.end(), [&](const Project& p) { return p.id == project_id; });
  if (it == projects_.end()) return no_project(project_id);
  std::vector<std::string> held{it->id};
  for (const auto& s : it->setups) held.push_back(s.id);
  // Copied because erase destroys the project that owns it, and the id is still needed below.
  std::string id = it->id;
  projects_.erase(it);
  std::erase_if(live_runs_, [&](const auto& entry) { return entry.second.project_id == id; });
  stored_runs_.erase_project(id);
  // The id comes from a file and is about to name a folder to delete. An empty id would mean the
  // whole runs folder and ".." its parent, so an id that fails the check removes nothing on disk.
  if (check_id(id)) {
    fs::path folder = runs_dir() / id;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec))) {
      // remove_all does not follow links: if the folder is a link, only the link goes.
      fs::remove_all(folder, ec);
      if (ec) return could_not("remove", folder, os_text(ec));
    }
  }
  KX_TRY(save_projects());
  return held;
}

// Replaces the address and all endpoints but leaves the stored discovery result as it was.
Result<Project> ProjectStore::update_project_config(std::string_view project_id, std::string_view discovery_url,
                                                    Endpoints config) {
  Project* p = find_project(project_id);
  if (!p) return no_project(project_id);
  p->discovery_url = std::string(trim(discovery_url));
  p->config = std::move(config);
  return saved(*p);
}

namespace {

// The project's client settings; a shared parameter without an id gets one, and the setups'
// changes keep only the ids the new lists still have.
void put_settings(Project& p, ClientSettings settings) {
  // The list holds pointers, so new ids land in the settings themselves and not in copies.
  for (auto* list : {&settings.extra_authorize, &settings.extra_token})
    for (auto& shared : *list)
      if (is_blank(shared.id)) shared.id = new_id();
  // Must run before the move below, while settings still has its lists. If the old list had ids a
  // and b and the new one has only a, a setup that disabled both keeps a and loses b.
  for (auto& s : p.setups) {
    retain_known_param_ids(s.overrides.extra_authorize, settings.extra_authorize);
    retain_known_param_ids(s.overrides.extra_token, settings.extra_token);
  }
  p.settings = std::move(settings);
}

// Stores the address as given; update_project_config and set_project_discovery trim theirs.
void put_provider(Project& p, std::string discovery_url, Endpoints config, Discovered discovered) {
  p.discovery_url = std::move(discovery_url);
  p.config = std::move(config);
  p.discovered = std::move(discovered);
}

}  // namespace

Result<Project> ProjectStore::update_project_settings(std::string_view project_id, ClientSettings settings) {
  Project* p = find_project(project_id);
  if (!p) return no_project(project_id);
  put_settings(*p, std::move(settings));
  return saved(*p);
}

Result<Project> ProjectStore::save_run_configuration(std::string_view project_id, std::string_view setup_id,
                                                     RunConfiguration saved_config) {
  Project* p = find_project(project_id);
  if (!p) return no_project(project_id);
  // All edits go to a copy, so an unknown setup can be refused below with the stored project
  // untouched.
  Project changed = *p;
  put_provider(changed, std::move(saved_config.discovery_url), std::move(saved_config.endpoints),
               std::move(saved_config.discovered));
  put_settings(changed, std::move(saved_config.settings));
  // Looks only in this project, so a setup that belongs to another one is not found.
  auto setup = std::find_if(changed.setups.begin(), changed.setups.end(), [&](const Setup& s) { return s.id == setup_id; });
  if (setup == changed.setups.end()) return no_setup(setup_id);
  // Assigned after put_settings, so these overrides are stored as given and not filtered against
  // the new lists.
  setup->overrides = std::move(saved_config.overrides);
  setup->ignore_validation = saved_config.ignore_validation;
  // One write of the whole change; the project stays as it was unless it succeeds.
  std::swap(*p, changed);
  if (auto written = save_projects(); !written) {
    // After the first swap, changed holds the old project, so swapping again restores it in
    // memory.
    std::swap(*p, changed);
    return std::unexpected(std::move(written.error()));
  }
  return *p;
}

Result<Project> ProjectStore::set_project_discovery(std::string_view project_id, std::string_view discovery_url,
                                                    Discovered discovered) {
  Project* p = find_project(project_id);
  if (!p) return no_project(project_id);
  p->discovery_url = std::string(trim(discovery_url));
  // Replaces every endpoint, including ones set by hand. They are derived before discovered is
  // moved from on the next line.
  p->config = endpoints_from_discovered(discovered);
  p->discovered = std::move(discovered);
  return saved(*p);
}

// Here the caller supplies the endpoints, which may differ from the discovery result;
// set_project_discovery derives them from it.
Result<Project> ProjectStore::save_project_provider(std::string_view project_id, std::string discovery_url,
                                                    Endpoints config, Discovered discovered) {
  Project* p = find_project(project_id);
  if (!p) return no_project(project_id);
  put_provider(*p, std::move(discovery_url), std::move(config), std::move(discovered));
  return saved(*p);
}

Result<Project> ProjectStore::create_setup(std::string_view project_id, std::string_view name, WorkflowId workflow) {
  Project* p = find_project(project_id);
  if (!p) return no_project(project_id);
  Setup s = new_setup(name, workflow, p->settings);
  // Names need to be unique only within the project, so setups of different projects may share
  // one.
  s.name = unique_name(s.name, p->setups);
  p->setups.push_back(std::move(s));
  return saved(*p);
}

Result<Project> ProjectStore::rename_setup(std::string_view setup_id, std::string_view name) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return fail(ErrorCode::InvalidInput, "a setup needs a name");
  auto [p, s] = find_setup(setup_id);
  if (!s) return no_setup(setup_id);
  s->name = std::string(trimmed);
  return saved(*p);
}

// The copy takes the workflow, overrides and validation choice but gets its own id, name and
// creation time. It is placed right after the setup it came from.
Result<Project> ProjectStore::duplicate_setup(std::string_view setup_id) {
  auto [p, s] = find_setup(setup_id);
  if (!s) return no_setup(setup_id);
  Setup copy;
  copy.id = new_id();
  copy.name = unique_name(s->name, p->setups);
  copy.workflow = s->workflow;
  copy.overrides = s->overrides;
  copy.ignore_validation = s->ignore_validation;
  copy.created_at = now_ms();
  // The pointer difference is the setup's index: for index 1 the copy goes in at 2.
  auto at = p->setups.begin() + (s - p->setups.data()) + 1;
  // Inserting can move the setups in memory, so s must not be used after this; p stays valid
  // because projects_ itself does not change.
  p->setups.insert(at, std::move(copy));
  return saved(*p);
}

// Replaces the overrides whole and leaves ignore_validation alone; save_setup_overrides sets both
// in one write.
Result<Project> ProjectStore::update_setup_overrides(std::string_view setup_id, ClientOverrides overrides) {
  auto [p, s] = find_setup(setup_id);
  if (!s) return no_setup(setup_id);
  s->overrides = std::move(overrides);
  return saved(*p);
}

Result<Project> ProjectStore::save_setup_overrides(std::string_view setup_id, ClientOverrides overrides,
                                                   bool ignore_validation) {
  auto [p, s] = find_setup(setup_id);
  if (!s) return no_setup(setup_id);
  s->overrides = std::move(overrides);
  s->ignore_validation = ignore_validation;
  return saved(*p);
}

Result<Project> ProjectStore::set_ignore_validation(std::string_view setup_id, bool ignore_validation) {
  auto [p, s] = find_setup(setup_id);
  if (!s) return no_setup(setup_id);
  s->ignore_validation = ignore_validation;
  return saved(*p);
}

}  // namespace kx
