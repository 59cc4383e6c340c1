#include "commands/router.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "app/state.hpp"
#include "commands/arguments.hpp"
#include "commands/discovery_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/run_commands.hpp"
#include "commands/shell_port.hpp"
#include "model/json_io.hpp"
#include "commands/driver.hpp"

namespace kx {
namespace {

// What the router's tasks share with it: the state registered at start-up.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<AppState> state;

  std::shared_ptr<AppState> current() {
    std::lock_guard lock(mutex);
    return state;
  }
};

// One delivered call, while its arguments are read and its body runs.
struct Call {
  std::string_view name;
  std::string_view args_text;
  CallContext context;
  Shared& shared;
  FileDialogs& dialogs;
  std::optional<CommandArgs> parsed;

  Call(std::string_view name, std::string_view args_text, CallContext context, Shared& shared, FileDialogs& dialogs)
      : name(name), args_text(args_text), context(context), shared(shared), dialogs(dialogs) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Checked on the first JSON argument read: a command without any reaches its body untouched.
  const CommandArgs& args() {
    if (!parsed) parsed.emplace(CommandArgs::parse(name, args_text));
    return *parsed;
  }
};

CommandAnswer rejected_with_text(std::string_view text) { return {false, json::to_compact(std::string(text))}; }

// ---- Readers of the arguments, in the order a row lists them ----

// Supplied by the shell, never read from the argument object.
struct StateArg {
  using value_type = std::shared_ptr<AppState>;
  TextResult<value_type> read(Call& call) const {
    auto state = call.shared.current();
    if (!state) return fail(fmt::format("command `{}`: the application state `state` is not registered yet", call.name));
    return state;
  }
};
struct AppArg {
  using value_type = AppHandle;
  TextResult<value_type> read(Call& call) const { return AppHandle{call.dialogs}; }
};
struct WindowArg {
  using value_type = CallingWindow;
  TextResult<value_type> read(Call& call) const {
    if (!call.context.from_window)
      return fail(fmt::format("command `{}`: `window` is asked for, but the call comes from a view that is not a window",
                              call.name));
    return CallingWindow{};
  }
};

// Read from the argument object under its key.
template <class T>
struct JsonArg {
  using value_type = T;
  std::string_view key;
  TextResult<value_type> read(Call& call) const { return call.args().read<T>(key); }
};
struct SecretArg {
  using value_type = Secret;
  std::string_view key;
  TextResult<value_type> read(Call& call) const { return call.args().read_secret(key); }
};

constexpr StateArg state;
constexpr AppArg app;
constexpr WindowArg window;
constexpr auto text_arg(std::string_view key) { return JsonArg<std::string>{key}; }
// Absent and null are both none.
constexpr auto text_or_null_arg(std::string_view key) { return JsonArg<std::optional<std::string>>{key}; }
constexpr auto bool_arg(std::string_view key) { return JsonArg<bool>{key}; }
constexpr auto secret_arg(std::string_view key) { return SecretArg{key}; }
// Enums: a wire name, or an object with one member named by a wire name whose value is null.
constexpr auto workflow_id_arg(std::string_view key) { return JsonArg<WorkflowId>{key}; }
constexpr auto step_key_arg(std::string_view key) { return JsonArg<StepKey>{key}; }
constexpr auto save_target_arg(std::string_view key) { return JsonArg<SaveTarget>{key}; }
// Records: the keyed object or the positional array; RunConfig only as its one flat object.
constexpr auto holder_arg(std::string_view key) { return JsonArg<Holder>{key}; }
constexpr auto endpoints_arg(std::string_view key) { return JsonArg<Endpoints>{key}; }
constexpr auto client_settings_arg(std::string_view key) { return JsonArg<ClientSettings>{key}; }
constexpr auto client_overrides_arg(std::string_view key) { return JsonArg<ClientOverrides>{key}; }
constexpr auto run_values_arg(std::string_view key) { return JsonArg<RunValues>{key}; }
constexpr auto run_config_arg(std::string_view key) { return JsonArg<RunConfig>{key}; }
// An edited request, or none when the key is absent or null.
constexpr auto http_request_arg(std::string_view key) { return JsonArg<std::optional<HttpRequest>>{key}; }

// Reads every argument in order; the first that fails is the one reported, and no later one is read.
template <class... R>
TextResult<std::tuple<typename R::value_type...>> read_all(Call& call, const R&... readers) {
  std::tuple<std::optional<typename R::value_type>...> got;
  std::string error;
  auto all = std::tie(readers...);
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto r = std::get<I>(all).read(call);
      if (!r) {
        error = std::move(r.error());
        return false;
      }
      std::get<I>(got).emplace(std::move(*r));
      return true;
    }() && ...);
  }(std::index_sequence_for<R...>{});
  if (!ok) return fail(error);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<typename R::value_type...>(std::move(*std::get<I>(got))...);
  }(std::index_sequence_for<R...>{});
}

// How a read value is handed to a body: the state by reference, everything else moved.
template <class T>
T&& pass(T& v) {
  return std::move(v);
}
inline AppState& pass(std::shared_ptr<AppState>& state) { return *state; }

// ---- Writing answers ----

template <class T>
std::string answer_json(const T& value) {
  return json::to_compact(value);
}
inline std::string answer_json(const commands::JsonText& value) { return value.text; }

template <class T>
CommandAnswer answer_of(const Result<T>& result) {
  if (!result) return {false, result.error().to_json()};
  return {true, answer_json(*result)};
}
inline CommandAnswer answer_of(const Status& status) {
  if (!status) return {false, status.error().to_json()};
  return {true, "null"};
}

// ---- The table ----

using SyncRun = std::function<CommandAnswer(Call&)>;
using AsyncRun = std::function<Task<CommandAnswer>(Call&)>;

struct CommandRow {
  std::string_view name;
  std::vector<std::string_view> keys;  // of its JSON arguments, in reading order
  SyncRun sync;    // set for the commands answered before handle() returns
  AsyncRun async;  // set for the ones answered from a task of the run time
};

// The keys of the readers that read the argument object; the supplied arguments have none.
template <class R>
void add_key(std::vector<std::string_view>& keys, const R& reader) {
  if constexpr (requires { reader.key; }) keys.push_back(reader.key);
}
template <class... R>
std::vector<std::string_view> keys_of(const R&... readers) {
  std::vector<std::string_view> keys;
  (add_key(keys, readers), ...);
  return keys;
}

template <class Body, class... R>
CommandRow sync_row(std::string_view name, Body body, R... readers) {
  return {name, keys_of(readers...),
          [=](Call& call) -> CommandAnswer {
            auto values = read_all(call, readers...);
            if (!values) return rejected_with_text(values.error());
            return answer_of(std::apply([&](auto&... v) { return body(pass(v)...); }, *values));
          },
          {}};
}

template <class Body, class... R>
CommandRow async_row(std::string_view name, Body body, R... readers) {
  // The row lives as long as the program, so the coroutine may use its captures.
  return {name, keys_of(readers...),
          {},
          [=](Call& call) -> Task<CommandAnswer> {
            auto values = read_all(call, readers...);
            if (!values) co_return rejected_with_text(values.error());
            auto result = co_await std::apply([&](auto&... v) { return body(pass(v)...); }, *values);
            co_return answer_of(result);
          }};
}

const std::vector<CommandRow>& command_table() {
  using namespace commands;
  static const std::vector<CommandRow> table = {
      sync_row("list_projects", list_projects, state),
      sync_row("create_project", create_project, state, text_arg("name")),
      sync_row("rename_project", rename_project, state, text_arg("id"), text_arg("name")),
      sync_row("delete_project", delete_project, state, text_arg("id")),
      sync_row("update_project_config", update_project_config, state, text_arg("id"), text_arg("discoveryUrl"),
               endpoints_arg("config")),
      sync_row("update_project_settings", update_project_settings, state, text_arg("id"), client_settings_arg("settings")),
      async_row("discover_project", discover_project, state, text_arg("id"), text_arg("url")),
      sync_row("export_project", export_project, state, text_arg("id")),
      sync_row("import_project", import_project, state, text_arg("text")),
      async_row("export_project_to_file", export_project_to_file, app, state, text_arg("id")),
      async_row("import_project_from_file", import_project_from_file, app, state),
      sync_row("create_setup", create_setup, state, text_arg("projectId"), text_arg("name"), workflow_id_arg("workflow")),
      sync_row("rename_setup", rename_setup, state, text_arg("setupId"), text_arg("name")),
      sync_row("delete_setup", delete_setup, state, text_arg("setupId")),
      sync_row("duplicate_setup", duplicate_setup, state, text_arg("setupId")),
      sync_row("update_setup_overrides", update_setup_overrides, state, text_arg("setupId"),
               client_overrides_arg("overrides")),
      sync_row("set_ignore_validation", set_ignore_validation, state, text_arg("setupId"), bool_arg("ignore")),
      sync_row("set_client_secret", set_client_secret, state, holder_arg("holder"), secret_arg("secret")),
      sync_row("set_private_key", set_private_key, state, holder_arg("holder"), secret_arg("pem")),
      sync_row("set_keep_cookie_values", set_keep_cookie_values, state, bool_arg("keep")),
      sync_row("list_runs", list_runs, state, text_arg("setupId")),
      sync_row("create_run", create_run, state, text_arg("setupId"), text_or_null_arg("fromRun")),
      sync_row("get_run", get_run, state, text_arg("runId")),
      sync_row("delete_run", delete_run, state, text_arg("runId")),
      sync_row("update_run_config", update_run_config, state, text_arg("runId"), run_config_arg("config")),
      sync_row("update_run_values", update_run_values, state, text_arg("runId"), run_values_arg("values")),
      sync_row("regenerate_value", regenerate_value, state, text_arg("runId"), text_arg("name")),
      sync_row("save_run_config", save_run_config, state, text_arg("runId"), save_target_arg("target")),
      async_row("discover_run", discover_run, state, text_arg("runId"), text_arg("url")),
      sync_row("step_request", step_request, state, text_arg("runId"), step_key_arg("step")),
      async_row("send_step", kx::send_step, state, text_arg("runId"), step_key_arg("step"), http_request_arg("request")),
      sync_row("cancel_step", cancel_step, state),
      sync_row("find_browser", find_browser),
      sync_row("list_workflows", list_workflows),
      sync_row("app_info", app_info, app),
      sync_row("toggle_devtools", toggle_devtools, window),
      sync_row("reset_app_state", reset_app_state, state),
  };
  return table;
}

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

// A fault escaping a body is answered all the same, so that no call is left without one.
constexpr std::string_view kFault = "an internal fault ended {}: {}";

CommandAnswer fault_answer(std::string_view name, std::exception_ptr fault) {
  std::string what = "unknown fault";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return {false, AppError(ErrorCode::Failed, fmt::format(fmt::runtime(kFault), name, what)).to_json()};
}

// The task of one asynchronous call: it owns the call's texts for as long as it runs.
Task<CommandAnswer> run_async(const CommandRow& row, std::string name, std::string args_text, CallContext context,
                              std::shared_ptr<Shared> shared, FileDialogs& dialogs) {
  Call call(name, args_text, context, *shared, dialogs);
  co_return co_await row.async(call);
}

}  // namespace

struct CommandRouter::Impl {
  Runtime& runtime;
  FileDialogs& dialogs;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

CommandRouter::CommandRouter(Runtime& runtime, FileDialogs& dialogs)
    : impl_(std::make_unique<Impl>(Impl{runtime, dialogs})) {}

CommandRouter::~CommandRouter() = default;

void CommandRouter::set_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(impl_->shared->mutex);
  impl_->shared->state = std::move(state);
}

bool CommandRouter::handle(std::string_view name, std::string_view args_json, const CallContext& context,
                           AnswerFn answer) {
  const CommandRow* row = find_command(name);
  if (!row) return false;
  if (row->sync) {
    CommandAnswer result;
    try {
      Call call(name, args_json, context, *impl_->shared, impl_->dialogs);
      result = row->sync(call);
    } catch (...) {
      result = fault_answer(name, std::current_exception());
    }
    answer(std::move(result));
    return true;
  }
  // Nothing of the arguments is read here: the task reads them, and nobody waits for it.
  std::string task_name(name);
  asio::co_spawn(impl_->runtime.blocking_executor(),
                 run_async(*row, task_name, std::string(args_json), context, impl_->shared, impl_->dialogs),
                 [task_name, answer = std::move(answer)](std::exception_ptr fault, CommandAnswer result) {
                   answer(fault ? fault_answer(task_name, fault) : std::move(result));
                 });
  return true;
}

std::vector<CommandShape> command_shapes() {
  std::vector<CommandShape> shapes;
  for (const auto& row : command_table()) shapes.push_back({row.name, static_cast<bool>(row.async), row.keys});
  return shapes;
}

std::string unknown_command_answer(std::string_view name) {
  return json::to_compact(fmt::format("command `{}` not found", name));
}

}  // namespace kx
