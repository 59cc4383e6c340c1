#include "app/state.hpp"

namespace kx {

OpenStepHold::OpenStepHold(std::shared_ptr<Count> count) : count_(std::move(count)) {
  std::lock_guard lock(count_->mutex);
  ++count_->open;
}

OpenStepHold::~OpenStepHold() {
  if (!count_) return;
  {
    std::lock_guard lock(count_->mutex);
    --count_->open;
  }
  count_->changed.notify_all();
}

Status AppState::set_keep_cookie_values(bool keep) {
  return with_secrets([&](SecretStore& s) { s.set_keep_cookie_values(keep); });
}

Result<Project> AppState::fill_secret_flags(Project project) {
  return with_secrets([&](SecretStore& s) { return s.mark_holders(std::move(project)); });
}

Result<BrowserClaim> AppState::claim_browser_slot() {
  return with_browser_slot([&](BrowserSlot& slot) -> Result<BrowserClaim> {
    if (slot.closed) return fail(ErrorCode::BrowserUnavailable, std::string(kProgramEnding));
    if (slot.sender) return fail(ErrorCode::BrowserUnavailable, std::string(kBrowserBusy));
    auto [sender, receiver] = cancel_channel();
    slot.sender.emplace(std::move(sender));
    slot.claim = next_claim_++;
    return BrowserClaim{std::move(receiver), slot.claim, ending_, OpenStepHold(open_steps_)};
  });
}

void AppState::release_browser_slot(std::uint64_t claim) {
  // The sender is dropped (which completes its receiver) once the lock is let go: what waits for
  // the receiver may use the slot itself.
  std::optional<CancelSender> sender;
  browser_.unless_poisoned([&](BrowserSlot& slot) {
    // A cancelled step's release must not take a newer step's claim.
    if (slot.sender && slot.claim == claim) {
      sender = std::move(slot.sender);
      slot.sender.reset();
    }
  });
}

Status AppState::cancel_step() {
  std::optional<CancelSender> sender;
  KX_TRY(with_browser_slot([&](BrowserSlot& slot) {
    sender = std::move(slot.sender);
    slot.sender.reset();
  }));
  // Fired with the lock let go, as the release drops it.
  if (sender) sender->fire();
  return {};
}

bool AppState::shut_down(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<CancelSender> sender;
  // A poisoned slot has no step that could be open.
  browser_.unless_poisoned([&](BrowserSlot& slot) {
    slot.closed = true;
    sender = std::move(slot.sender);
    slot.sender.reset();
  });
  // The end first, so that the cancelled step finds it when it closes its browser.
  ending_sender_.fire();
  if (sender) sender->fire();
  std::unique_lock lock(open_steps_->mutex);
  return open_steps_->changed.wait_until(lock, deadline, [&] { return open_steps_->open == 0; });
}

BrowserStepSeams AppState::browser_step_seams() const {
  std::lock_guard lock(seams_mutex_);
  return seams_;
}

void AppState::set_browser_step_seams(BrowserStepSeams seams) {
  std::lock_guard lock(seams_mutex_);
  seams_ = std::move(seams);
}

}  // namespace kx
