// The application state's three locks, their poisoning, the one-browser slot, and the end of the
// browser steps with the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "error_of.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

using test::error_of;

const AppError kPoison(ErrorCode::Failed, "a lock was poisoned by an earlier panic: restart Kestrelix");
const AppError kBusy(ErrorCode::BrowserUnavailable, "a browser is already open for a step: finish or cancel it first");

class AppStateTest : public ::testing::Test {
 protected:
  test::TempDir dir{"kx-state-"};
  AppState state{ProjectStore::open(dir.path()).value()};
};

TEST_F(AppStateTest, AFaultWhileTheStoreLockIsHeldPoisonsItForGoodAndOnlyIt) {
  auto created = state.with_store([](ProjectStore& s) { return s.create_project("A"); });
  ASSERT_TRUE(created);
  EXPECT_THROW(state.with_store([](ProjectStore&) -> int { throw std::logic_error("internal fault"); }),
               std::logic_error);
  for (int i = 0; i < 2; ++i) {
    auto listed = state.with_store([](ProjectStore& s) { return s.projects().size(); });
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), kPoison);
  }
  // The other two parts go on working.
  EXPECT_TRUE(state.set_keep_cookie_values(true));
  EXPECT_TRUE(state.with_secrets([](SecretStore& s) { return s.keep_cookie_values(); }).value());
  EXPECT_TRUE(state.fill_secret_flags(*created));
  auto claim = state.claim_browser_slot();
  ASSERT_TRUE(claim);
  EXPECT_TRUE(state.cancel_step());
}

TEST_F(AppStateTest, APoisonedSecretsLockFailsFillingTheSecretFlags) {
  Project p = state.with_store([](ProjectStore& s) { return s.create_project("A"); }).value();
  EXPECT_THROW(state.with_secrets([](SecretStore&) { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(error_of(state.fill_secret_flags(p)), kPoison);
  EXPECT_EQ(error_of(state.set_keep_cookie_values(false)), kPoison);
  // The store change of the same command was saved before.
  EXPECT_EQ(state.with_store([&](ProjectStore& s) { return s.get_project(p.id); }).value().name, "A");
}

TEST_F(AppStateTest, ASecondClaimOfTheBrowserSlotIsRefused) {
  auto first = state.claim_browser_slot();
  ASSERT_TRUE(first);
  auto second = state.claim_browser_slot();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kBusy);
  EXPECT_FALSE(first->receiver.cancelled());
  state.release_browser_slot(first->id);
  // Releasing drops the sender unfired, which completes the receiver too.
  EXPECT_TRUE(first->receiver.cancelled());
  EXPECT_TRUE(state.claim_browser_slot());
}

TEST_F(AppStateTest, CancellingEmptiesTheSlotAtOnceAndAnEarlierReleaseLeavesANewerClaimInPlace) {
  EXPECT_TRUE(state.cancel_step());  // nothing open: no error, nothing changes
  auto old_claim = state.claim_browser_slot().value();
  int fired = 0;
  old_claim.receiver.when_cancelled([&] { ++fired; });
  ASSERT_TRUE(state.cancel_step());
  EXPECT_TRUE(old_claim.receiver.cancelled());
  EXPECT_EQ(fired, 1);
  // The cancelled step has not released yet, and a new step claims the slot.
  auto new_claim = state.claim_browser_slot();
  ASSERT_TRUE(new_claim);
  state.release_browser_slot(old_claim.id);
  EXPECT_FALSE(new_claim->receiver.cancelled());
  EXPECT_EQ(error_of(state.claim_browser_slot()), kBusy);
  state.release_browser_slot(new_claim->id);
  EXPECT_TRUE(state.claim_browser_slot());
  EXPECT_EQ(fired, 1);
}

TEST_F(AppStateTest, APoisonedBrowserLockFailsClaimsAndCancelsButReleaseIsSilent) {
  auto claim = state.claim_browser_slot().value();
  EXPECT_THROW(state.with_browser_slot([](BrowserSlot&) { throw std::runtime_error("x"); }), std::runtime_error);
  state.release_browser_slot(claim.id);
  EXPECT_EQ(error_of(state.claim_browser_slot()), kPoison);
  EXPECT_EQ(error_of(state.cancel_step()), kPoison);
}

// A lock function called under another lock of the state, or under its own, fails at once
// instead of waiting for ever; nothing is poisoned, and the outer operation goes on.
TEST_F(AppStateTest, ALockTakenInsideAnotherIsRefusedBeforeItIsWaitedFor) {
  const AppError nested(ErrorCode::Failed, "an internal fault took a lock of the application state while holding another");
  auto inner = state.with_secrets([&](SecretStore&) {
    std::vector<AppError> errors;
    errors.push_back(error_of(state.with_store([](ProjectStore& s) { return s.projects().size(); })));
    errors.push_back(error_of(state.with_secrets([](SecretStore& s) { return s.keep_cookie_values(); })));
    errors.push_back(error_of(state.claim_browser_slot()));
    errors.push_back(error_of(state.cancel_step()));
    return errors;
  });
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, std::vector<AppError>(4, nested));
  auto same = state.with_store([&](ProjectStore&) { return state.with_store([](ProjectStore&) { return 1; }); });
  ASSERT_FALSE(same);  // the inner call's failure is the outer operation's answer
  EXPECT_EQ(same.error(), nested);
  // Each lock still works on its own afterwards.
  EXPECT_TRUE(state.with_store([](ProjectStore& s) { return s.projects().size(); }));
  EXPECT_TRUE(state.set_keep_cookie_values(true));
  auto claim = state.claim_browser_slot();
  ASSERT_TRUE(claim);
  state.release_browser_slot(claim->id);
}

// What a step hangs on its cancel receiver runs once the slot's lock is let go, so it may use the
// slot: here it claims it again at once.
TEST_F(AppStateTest, CancelAndReleaseCompleteTheReceiverWithTheSlotsLockLetGo) {
  for (bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancel_step" : "release_browser_slot");
    auto claim = state.claim_browser_slot().value();
    std::optional<Result<BrowserClaim>> reclaimed;
    claim.receiver.when_cancelled([&] { reclaimed = state.claim_browser_slot(); });
    if (by_cancel) ASSERT_TRUE(state.cancel_step());
    else state.release_browser_slot(claim.id);
    ASSERT_TRUE(reclaimed.has_value());
    ASSERT_TRUE(reclaimed->has_value()) << reclaimed->error().message;
    state.release_browser_slot((*reclaimed)->id);
    EXPECT_TRUE(state.claim_browser_slot().has_value());
    EXPECT_TRUE(state.cancel_step());
  }
}

// The program's end: the slot closes for good, the step in it is cancelled, every step still open
// (one cancelled earlier that is still closing too) learns of the end, and the end waits until
// their claims go, which their steps let go once their outcomes are saved.
TEST_F(AppStateTest, ShuttingDownCancelsTheOpenStepsAndWaitsUntilTheyAreSaved) {
  using namespace std::chrono_literals;
  std::optional<BrowserClaim> closing = state.claim_browser_slot().value();
  ASSERT_TRUE(state.cancel_step());
  std::optional<BrowserClaim> open = state.claim_browser_slot().value();
  EXPECT_FALSE(open->ending.cancelled());
  std::atomic<bool> told{false};
  std::thread steps([&] {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(open->receiver.cancelled() && open->ending.cancelled() && closing->ending.cancelled()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    told = open->receiver.cancelled() && open->ending.cancelled() && closing->ending.cancelled();
    std::this_thread::sleep_for(200ms);  // closing the browsers, saving the outcomes
    open.reset();
    closing.reset();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(state.shut_down(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  steps.join();
  EXPECT_TRUE(told);
  EXPECT_EQ(error_of(state.claim_browser_slot()),
            AppError(ErrorCode::BrowserUnavailable, "Kestrelix is closing: no browser step starts now"));
  EXPECT_TRUE(state.shut_down(0ms));  // nothing is open any more
}

TEST_F(AppStateTest, ShuttingDownGivesUpOnAStepNotSavedInTime) {
  using namespace std::chrono_literals;
  auto claim = state.claim_browser_slot().value();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(state.shut_down(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_TRUE(claim.receiver.cancelled());
}

TEST(CancelChannel, FiringOnceCompletesEveryWaiterOnceAndDroppingFires) {
  auto st = std::make_shared<CancelState>();
  CancelReceiver receiver(st);
  int a = 0, b = 0;
  receiver.when_cancelled([&] { ++a; });
  {
    CancelSender sender(st);
    receiver.when_cancelled([&] { ++b; });
    EXPECT_FALSE(receiver.cancelled());
  }
  EXPECT_TRUE(receiver.cancelled());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  int late = 0;
  receiver.when_cancelled([&] { ++late; });
  EXPECT_EQ(late, 1);
  // Firing a sender whose receiver is gone does nothing.
  auto lone = std::make_shared<CancelState>();
  CancelSender orphan(lone);
  lone.reset();
  orphan.fire();
}

}  // namespace
}  // namespace kx
