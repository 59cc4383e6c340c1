/*
 * Keeps the run entries in one map by run id and, per setup, a list of pointers into it sorted by
 * run number. A single put or take relinks just the entry it touches, while put_all rebuilds the
 * lists from the map. An entry is found in its list by its setup id and number, so it has to be
 * unlinked while it still holds them. Both list forms walk the stored order backwards to give the
 * highest number first.
 */
#include "store/run_index.hpp"

#include <algorithm>

#include "model/json_io.hpp"

namespace kx {
namespace {

bool lower_number(const StoredRun* a, const StoredRun* b) { return a->summary.number < b->summary.number; }

}  // namespace

const StoredRun* RunIndex::find(const std::string& run_id) const {
  auto it = runs_.find(run_id);
  return it == runs_.end() ? nullptr : &it->second;
}

void RunIndex::link(const StoredRun& entry) {
  auto& list = by_setup_[entry.summary.setup_id];
  // After the runs of the same number; a run newer than all the others goes at the end at once.
  if (list.empty() || list.back()->summary.number <= entry.summary.number) list.push_back(&entry);
  else list.insert(std::upper_bound(list.begin(), list.end(), &entry, lower_number), &entry);
}

void RunIndex::unlink(const StoredRun& entry) {
  auto setup = by_setup_.find(entry.summary.setup_id);
  if (setup == by_setup_.end()) return;
  auto& list = setup->second;
  // Numbers may repeat, so the range only narrows the search and the pointer decides: in a list
  // numbered 1, 2, 2, 3, an entry numbered 2 is compared with the two middle ones.
  auto [from, to] = std::equal_range(list.begin(), list.end(), &entry, lower_number);
  auto at = std::find(from, to, &entry);
  if (at != to) list.erase(at);
  if (list.empty()) by_setup_.erase(setup);
}

void RunIndex::put(StoredRun entry) {
  auto it = runs_.find(entry.summary.id);
  if (it == runs_.end()) {
    std::string id = entry.summary.id;
    it = runs_.emplace(std::move(id), std::move(entry)).first;
  } else {
    // Comes before the assignment, which overwrites the setup id and number that the old list is
    // searched by; otherwise a pointer would stay behind in that list.
    unlink(it->second);
    it->second = std::move(entry);
  }
  link(it->second);
}

void RunIndex::put_all(std::vector<StoredRun> entries) {
  for (auto& entry : entries) {
    std::string id = entry.summary.id;
    runs_.insert_or_assign(std::move(id), std::move(entry));
  }
  // insert_or_assign may have changed the setup or number of an entry already linked, so the old
  // lists are dropped and built again from the whole map, earlier entries included.
  by_setup_.clear();
  for (const auto& [id, entry] : runs_) by_setup_[entry.summary.setup_id].push_back(&entry);
  for (auto& [setup, list] : by_setup_) std::stable_sort(list.begin(), list.end(), lower_number);
}

std::optional<StoredRun> RunIndex::take(const std::string& run_id) {
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return std::nullopt;
  unlink(it->second);
  // Moving empties the strings of the entry in the map, so this follows unlink, which reads the
  // setup id.
  StoredRun entry = std::move(it->second);
  runs_.erase(it);
  return entry;
}

void RunIndex::erase_project(std::string_view project_id) {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (it->second.project_id == project_id) {
      unlink(it->second);
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<RunSummary> RunIndex::list(std::string_view setup_id) const {
  std::vector<RunSummary> out;
  auto setup = by_setup_.find(std::string(setup_id));
  if (setup == by_setup_.end()) return out;
  out.reserve(setup->second.size());
  for (auto it = setup->second.rbegin(); it != setup->second.rend(); ++it) out.push_back((*it)->summary);
  return out;
}

std::string RunIndex::list_json(std::string_view setup_id) const {
  auto setup = by_setup_.find(std::string(setup_id));
  if (setup == by_setup_.end()) return "[]";
  // Two brackets and one comma fewer than there are runs: three runs need 2 + 2 = 4 characters,
  // which is 1 + 3.
  std::size_t size = 1 + setup->second.size();
  for (const StoredRun* entry : setup->second) {
    // Fills the mutable text from a const method, so even two calls that only list must not
    // overlap.
    if (entry->summary_json.empty()) entry->summary_json = json::to_compact(entry->summary);
    size += entry->summary_json.size();
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (auto it = setup->second.rbegin(); it != setup->second.rend(); ++it) {
    if (out.size() > 1) out += ',';
    out += (*it)->summary_json;
  }
  out += ']';
  return out;
}

}  // namespace kx
