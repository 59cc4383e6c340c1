// The channels a browser step's tasks meet on: the broadcast feed with its lag count, the
// unbounded queue with its two ends, the latch and the one-shot channel.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "browser/broadcast.hpp"
#include "browser/channels.hpp"
#include "browser_env.hpp"

namespace kx {
namespace {

// One runtime serves every test here: it is built on the first call and lives until the program
// exits, so no test may leave work on it that refers to its own locals.
Runtime& runtime() {
  static Runtime rt{2, 1};
  return rt;
}

// What one receive gave, as text: the message, "lagged N" or "closed".
template <class T>
std::string describe(const BroadcastItem<T>& item) {
  if (auto* m = std::get_if<std::shared_ptr<const T>>(&item)) return std::to_string(**m);
  if (auto* l = std::get_if<BroadcastLagged>(&item)) return "lagged " + std::to_string(l->missed);
  return "closed";
}

// Takes the receiver by value, so the coroutine owns it for as long as it runs. It stops only at
// the closed item, which it also records; a test must therefore see to it that every sender goes
// away, or this never returns.
Task<std::vector<std::string>> drain(BroadcastReceiver<int> receiver) {
  std::vector<std::string> seen;
  for (;;) {
    auto item = co_await receiver.receive();
    seen.push_back(describe(item));
    if (std::holds_alternative<BroadcastClosed>(item)) co_return seen;
  }
}

TEST(Broadcast, AReceiverSeesOnlyWhatCameAfterItSubscribed) {
  // Held in an optional so that the test can destroy the sender midway with reset() and so close
  // the feed.
  std::optional<BroadcastSender<int>> sender(std::in_place, 8);
  sender->send(1);  // nobody listens: dropped
  auto receiver = sender->subscribe();
  sender->send(2);
  sender->send(3);
  sender.reset();
  EXPECT_EQ(test::run_on_workers(runtime(), drain(std::move(receiver))),
            (std::vector<std::string>{"2", "3", "closed"}));
}

TEST(Broadcast, AReceiverThatFellBehindLearnsHowManyItMissedThenGoesOnWithTheOldestKept) {
  std::optional<BroadcastSender<int>> sender(std::in_place, 4);
  auto receiver = sender->subscribe();
  // Seven sends into a capacity of four: 0, 1 and 2 are pushed out and 3 to 6 stay, hence "lagged
  // 3" before the "3".
  for (int i = 0; i < 7; ++i) sender->send(i);
  sender.reset();
  EXPECT_EQ(test::run_on_workers(runtime(), drain(std::move(receiver))),
            (std::vector<std::string>{"lagged 3", "3", "4", "5", "6", "closed"}));
}

TEST(Broadcast, ClosesOnlyWhenEverySenderIsGoneAndEveryReceiverHasItsOwnPlace) {
  std::optional<BroadcastSender<int>> first(std::in_place, 16);
  std::optional<BroadcastSender<int>> second(*first);
  auto early = first->subscribe();
  first->send(1);
  // Subscribed between the two messages, so its list starts at 2, while the earlier receiver gets
  // both. Draining the early one first takes nothing from this one.
  auto late = first->subscribe();
  first.reset();
  second->send(2);  // the copy still sends
  second.reset();
  EXPECT_EQ(test::run_on_workers(runtime(), drain(std::move(early))),
            (std::vector<std::string>{"1", "2", "closed"}));
  EXPECT_EQ(test::run_on_workers(runtime(), drain(std::move(late))), (std::vector<std::string>{"2", "closed"}));
}

TEST(Broadcast, AWaitingReceiverIsWokenByASendFromAnotherThread) {
  BroadcastSender<int> sender(16);
  auto receiver = sender.subscribe();
  std::thread later([&] {
    // The pause gives the receiver time to be waiting already. Should the send come first, the
    // message is still kept, since the subscription is older, and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sender.send(42);
  });
  // Captures nothing and takes the receiver as a parameter: a coroutine lambda's captures live in
  // the closure, not in the coroutine's frame.
  auto one = [](BroadcastReceiver<int>& r) -> Task<std::string> { co_return describe(co_await r.receive()); };
  EXPECT_EQ(test::run_on_workers(runtime(), one(receiver)), "42");
  later.join();
}

// The messages a slow receiver has not taken stay kept for it; the kept count never grows past
// the capacity, and a message everybody has taken is let go.
TEST(Broadcast, KeptMessagesAreLetGoOnceEveryReceiverTookThem) {
  BroadcastSender<int> sender(4);
  auto receiver = sender.subscribe();
  std::weak_ptr<const int> watch;
  sender.send(7);
  auto take = [](BroadcastReceiver<int>& r) -> Task<std::shared_ptr<const int>> {
    auto item = co_await r.receive();
    co_return std::get<std::shared_ptr<const int>>(item);
  };
  auto got = test::run_on_workers(runtime(), take(receiver));
  watch = got;
  // Drops the test's own reference. Sender and receiver are both still alive, so the pointer can
  // only expire if the feed itself has let the message go.
  got.reset();
  EXPECT_TRUE(watch.expired());
}

Task<std::vector<std::string>> drain_queue(QueueReceiver<std::string> receiver) {
  std::vector<std::string> seen;
  while (auto item = co_await receiver.receive()) seen.push_back(*item);
  co_return seen;
}

TEST(Queue, GivesEverythingInOrderThenEndsWhenEverySenderIsGone) {
  auto [sender, receiver] = make_queue<std::string>();
  QueueSender<std::string> copy = sender;
  EXPECT_TRUE(sender.send("a"));
  EXPECT_TRUE(copy.send("b"));
  { auto gone = std::move(sender); }
  EXPECT_TRUE(copy.send("c"));
  // The last sender moves into the thread's closure and dies with it after "d" is sent, which ends
  // the queue. Left in the test's scope, it would keep the drain waiting forever.
  std::thread later([copy = std::move(copy)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    copy.send("d");
  });
  EXPECT_EQ(test::run_on_workers(runtime(), drain_queue(std::move(receiver))),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  later.join();
}

TEST(Queue, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_queue<int>();
  EXPECT_TRUE(sender.send(1));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(2));
}

TEST(OneShot, SendsOneValueOrClosesWhenDroppedUnsent) {
  auto [sender, latch] = one_shot<std::string>();
  sender.send("first");
  sender.send("second");
  EXPECT_EQ(test::run_on_workers(runtime(), latch->wait()), std::optional<std::string>("first"));

  auto [unsent, closed] = one_shot<std::string>();
  std::vector<std::optional<std::string>> seen;
  // Registered before the sender is dropped, so the empty value arrives through the callback, and
  // exactly once.
  closed->when_set([&](const std::optional<std::string>& v) { seen.push_back(v); });
  { auto gone = std::move(unsent); }
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(Latch, TheFirstValueWinsAndLateCallbacksRunAtOnce) {
  Latch<int> latch;
  std::vector<int> seen;
  latch.when_set([&](const int& v) { seen.push_back(v); });
  EXPECT_TRUE(latch.set(1));
  EXPECT_FALSE(latch.set(2));
  // The factor of ten tells the two callbacks apart: the late one sees the stored 1 and adds 10;
  // had the second set won, it would have added 20.
  latch.when_set([&](const int& v) { seen.push_back(v * 10); });
  EXPECT_EQ(seen, (std::vector<int>{1, 10}));
}

TEST(Sleep, AFiredCancelCutsItShort) {
  auto [sender, receiver] = cancel_channel();
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sender.fire();
  });
  // True means the cancel ended the sleep: it fires after about 50 ms, far short of the 30
  // seconds.
  EXPECT_TRUE(test::run_on_workers(runtime(), sleep_unless_cancelled(std::chrono::seconds(30), &receiver)));
  later.join();
  // With no cancel receiver the sleep runs its full length and gives false.
  EXPECT_FALSE(test::run_on_workers(runtime(), sleep_unless_cancelled(std::chrono::milliseconds(1), nullptr)));
}

}  // namespace
}  // namespace kx
