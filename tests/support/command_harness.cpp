/*
 * Turns the callback answers of a command router into values a test can wait for. A delivery hands
 * handle() a callback that fulfils a shared promise; call() blocks on the matching future, start()
 * hands the future to the test, and ok() and rejected() build on call() to judge the outcome. A
 * name the router turns down still yields an Answer, marked unhandled. The router is built on the
 * runtime and the dialogs, so these two come first and the runtime is torn down before both.
 */
#include "command_harness.hpp"

#include <thread>

#include "model/json_io.hpp"

namespace kx::test {

CommandHarness::CommandHarness(const std::filesystem::path& data_dir, bool register_state)
    : runtime_(std::make_unique<Runtime>(4, 16)),
      dialogs_(std::make_unique<FakeDialogs>()),
      router_(std::make_unique<CommandRouter>(*runtime_, *dialogs_)) {
  auto store = ProjectStore::open(data_dir);
  // A failed open is recorded and the constructor still completes, but state_ stays null: state()
  // needs a store that opened.
  if (!store) {
    ADD_FAILURE() << "the store did not open: " << store.error().message;
    return;
  }
  state_ = std::make_shared<AppState>(std::move(*store));
  if (register_state) router_->set_state(state_);
}

CommandHarness::~CommandHarness() {
  // Every task ends before the dialogs and the router it uses go.
  runtime_.reset();
}

std::future<CommandHarness::Answer> CommandHarness::start(const std::string& name, const std::string& args_json) {
  // Shared with the callback, which may run long after this function has returned.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto calls = std::make_shared<std::atomic<int>>(0);
  bool handled = router_->handle(name, args_json, CallContext{}, [promise, calls](CommandAnswer a) {
    // Exactly one answer per call: a second one would throw here.
    if (calls->fetch_add(1) != 0) ADD_FAILURE() << "a call was answered twice";
    else promise->set_value(Answer{true, a.ok, std::move(a.json)});
  });
  if (!handled) promise->set_value(Answer{false, false, unknown_command_answer(name)});
  return future;
}

CommandHarness::Answer CommandHarness::call(const std::string& name, const std::string& args_json,
                                            CallContext context, std::chrono::seconds timeout) {
  // The callback co-owns the promise, so an answer that arrives after the timeout below still
  // finds it alive.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto calls = std::make_shared<std::atomic<int>>(0);
  bool handled = router_->handle(name, args_json, context, [promise, calls](CommandAnswer a) {
    if (calls->fetch_add(1) != 0) ADD_FAILURE() << "a call was answered twice";
    else promise->set_value(Answer{true, a.ok, std::move(a.json)});
  });
  if (!handled) return Answer{false, false, unknown_command_answer(name)};
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << name << " gave no answer within " << timeout.count() << " s";
    return Answer{true, false, "\"no answer\""};
  }
  return future.get();
}

bool CommandHarness::answered_inside_handle(const std::string& name, const std::string& args_json) {
  // Told by the answering thread, not by timing: an async task may well answer before handle()
  // returns, but never on the calling thread.
  const auto caller = std::this_thread::get_id();
  auto inside = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  router_->handle(name, args_json, CallContext{}, [caller, inside, done](CommandAnswer) {
    // The verdict is stored before the promise is set, so the load after the wait is sure to see
    // it.
    inside->store(std::this_thread::get_id() == caller);
    done->set_value();
  });
  future.wait();
  return inside->load();
}

nlohmann::json CommandHarness::ok(const std::string& name, const nlohmann::json& args) {
  Answer a = call(name, args.dump());
  EXPECT_TRUE(a.handled && a.ok) << name << " " << args.dump().substr(0, 300) << " -> " << a.json;
  // The expectation above does not end the test, so a failed call gives JSON null for the caller
  // to go on with.
  if (!a.ok) return nullptr;
  return nlohmann::json::parse(a.json);
}

std::string CommandHarness::rejected(const std::string& name, const nlohmann::json& args) {
  Answer a = call(name, args.dump());
  // An unhandled name passes too, as its Answer has ok set to false.
  EXPECT_FALSE(a.ok) << name << " " << args.dump().substr(0, 300) << " -> " << a.json.substr(0, 300);
  return a.json;
}

std::string app_error_json(ErrorCode code, const std::string& message) { return AppError(code, message).to_json(); }

std::string json_string(const std::string& text) { return json::to_compact(text); }

}  // namespace kx::test
