#pragma once
// The store's index of the runs that have a run file: each run's entry by its id, and beside it
// each setup's entries ordered by run number, so that a setup's run list is read without walking
// every run. Entries are kept by value in one map whose nodes never move; the setup lists point
// into it and follow every change made through this interface. It has no lock: it lives in the
// project store, under the store lock.
//
// A run list is answered from each entry's JSON text, kept beside it: a tree of thousands of setups
// lists them all at every start.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/run.hpp"

namespace kx {

// The store's index entry of a run that has a run file.
struct StoredRun {
  std::string project_id;
  RunSummary summary;  // its id is the entry's key
  // The summary's compact JSON text, as a run list answers it: written when the run file is read
  // at open, else when first listed; an entry that replaces this one comes without it.
  mutable std::string summary_json;
};

class RunIndex {
 public:
  const StoredRun* find(const std::string& run_id) const;
  // Adds the entry under its summary's id, or replaces the entry of that id, which may have moved
  // to another setup or number.
  void put(StoredRun entry);
  // Many entries at once, as put would take them one by one in this order (of two with one id the
  // later wins), with the setup lists sorted once at the end.
  void put_all(std::vector<StoredRun> entries);
  // Removes the id's entry and gives it back; nothing when there is none.
  std::optional<StoredRun> take(const std::string& run_id);
  // Removes every entry of the project.
  void erase_project(std::string_view project_id);
  // The summaries of the setup's runs, highest number first. Runs of equal numbers come in an
  // order of the index's own.
  std::vector<RunSummary> list(std::string_view setup_id) const;
  // The same list as compact JSON text, byte for byte what the JSON writer makes of list().
  std::string list_json(std::string_view setup_id) const;

 private:
  void link(const StoredRun& entry);
  void unlink(const StoredRun& entry);

  std::unordered_map<std::string, StoredRun> runs_;
  // Per setup id: its entries, lowest number first, so that a new run is appended.
  std::unordered_map<std::string, std::vector<const StoredRun*>> by_setup_;
};

}  // namespace kx
