#include "commands/startup.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "browser/discovery.hpp"
#include "store/data_dir.hpp"
#include "util/result.hpp"

namespace kx {

Result<std::shared_ptr<AppState>> start_up(CommandRouter& router) {
  std::filesystem::path dir = KX_TRY(ensure_data_dir());
  ProjectStore store = KX_TRY(ProjectStore::open(dir));
  auto state = std::make_shared<AppState>(std::move(store));
  router.set_state(state);
  try {
    std::thread(profile_sweep_thread).detach();
  } catch (const std::system_error& e) {
    // The program cannot go on without the threads it needs; the shell ends it.
    return fail(ErrorCode::Failed, fmt::format("could not start the sweep of old browser profiles: {}", e.what()));
  }
  return state;
}

}  // namespace kx
