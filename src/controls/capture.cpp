/*
 * Carries a capture request from the asking side to the pad reader and its answer back. A request
 * makes a one-shot channel and queues the reply end as a command; the reader moves it into its
 * slot, takes one reading as baseline and answers with the first new press after that. Each
 * channel and each queue shares one mutex-guarded cell between its two ends. Destroying a reply
 * end closes its channel, so a dropped command still wakes its waiter.
 */
#include "controls/capture.h"

#include <utility>

namespace velorum::controls {

// Closes the channel held so far before taking the other; a plain pointer move would leave its
// waiter blocked.
CaptureReply& CaptureReply::operator=(CaptureReply&& other) noexcept {
  if (this != &other) {
    close();
    cell_ = std::move(other.cell_);
  }
  return *this;
}

CaptureReply::~CaptureReply() { close(); }

// Does nothing on an end that was moved from or already closed. The flag is set under the mutex so
// that a waiter between its test and its sleep cannot miss the wake-up.
void CaptureReply::close() {
  if (!cell_) return;
  {
    std::lock_guard lock(cell_->mutex);
    cell_->closed = true;
  }
  cell_->changed.notify_all();
  cell_.reset();
}

void CaptureReply::answer(CaptureAnswer answer) && {
  if (!cell_) return;
  {
    std::lock_guard lock(cell_->mutex);
    cell_->answer = std::move(answer);
  }
  close();
}

// Good for one call, since the answer is moved out of the cell.
std::optional<CaptureAnswer> CaptureWait::wait() {
  std::unique_lock lock(cell_->mutex);
  cell_->changed.wait(lock, [&] { return cell_->answer.has_value() || cell_->closed; });
  return std::move(cell_->answer);
}

CaptureChannel make_capture_channel() {
  auto cell = std::make_shared<detail::ReplyCell>();
  return CaptureChannel{CaptureReply(cell), CaptureWait(cell)};
}

std::expected<void, PadCommand> PadCommandSender::send(PadCommand command) const {
  {
    std::lock_guard lock(cell_->mutex);
    // Tested under the same lock as the push, so no command can enter a queue whose receiver has
    // already gone.
    if (!cell_->receiver_alive) return std::unexpected(std::move(command));
    cell_->commands.push_back(std::move(command));
  }
  cell_->arrived.notify_one();
  return {};
}

PadCommandReceiver::~PadCommandReceiver() {
  if (!cell_) return;
  // Declared before the lock and so destroyed after it: the dropped commands close their reply
  // channels once the queue's mutex is free.
  std::deque<PadCommand> dropped;
  std::lock_guard lock(cell_->mutex);
  cell_->receiver_alive = false;
  dropped.swap(cell_->commands);
}

std::optional<PadCommand> PadCommandReceiver::try_receive() {
  std::lock_guard lock(cell_->mutex);
  if (cell_->commands.empty()) return std::nullopt;
  PadCommand command = std::move(cell_->commands.front());
  cell_->commands.pop_front();
  return command;
}

// Only a command ends this wait; senders going away do not.
PadCommand PadCommandReceiver::receive() {
  std::unique_lock lock(cell_->mutex);
  cell_->arrived.wait(lock, [&] { return !cell_->commands.empty(); });
  PadCommand command = std::move(cell_->commands.front());
  cell_->commands.pop_front();
  return command;
}

PadCommandQueue make_pad_command_queue() {
  auto cell = std::make_shared<detail::QueueCell>();
  return PadCommandQueue{PadCommandSender(cell), PadCommandReceiver(cell)};
}

// A source missing from a reading counts as not pressed. A trigger going from 127 to 128 is new;
// one at 200 in both readings is not.
std::optional<std::string> detect_new_press(const PadInputs& baseline, const PadInputs& current) {
  for (const std::string_view source : kPadSources) {
    const auto now = current.levels.find(source);
    if (now == current.levels.end() || now->second < kPressedLevel) continue;
    const auto before = baseline.levels.find(source);
    if (before == baseline.levels.end() || before->second < kPressedLevel) return std::string(source);
  }
  return std::nullopt;
}

void CaptureSlot::handle(PadCommand command) {
  if (std::holds_alternative<CancelCommand>(command)) {
    fail(kCaptureCancelled);
    return;
  }
  // The held capture is answered before it is replaced, so its waiter gets the error text.
  fail(kCaptureCancelled);
  pending_.emplace(Pending{std::move(std::get<CaptureCommand>(command).reply), std::nullopt});
}

void CaptureSlot::step(const PadInputs& reading) {
  if (!pending_) return;
  // The first reading only records what is already held down, so a button held since before the
  // capture is not taken as the answer.
  if (!pending_->baseline) {
    pending_->baseline = reading;
    return;
  }
  if (auto source = detect_new_press(*pending_->baseline, reading)) {
    std::move(pending_->reply).answer(std::move(*source));
    pending_.reset();
  }
}

void CaptureSlot::fail(std::string_view error) {
  if (!pending_) return;
  std::move(pending_->reply).answer(std::unexpected(std::string(error)));
  pending_.reset();
}

CaptureWait request_capture(const PadCommandSender* sender) {
  CaptureChannel channel = make_capture_channel();
  if (sender) {
    // A failed send hands the command back; it is dropped here, and its reply end with it.
    (void)sender->send(CaptureCommand{std::move(channel.reply)});
  }
  // With no sender, the reply end is still in the channel and closes as this function returns; the
  // wait end keeps the cell alive.
  return std::move(channel.wait);
}

CaptureAnswer wait_capture_blocking(CaptureWait wait) {
  auto answer = wait.wait();
  if (!answer) return std::unexpected(std::string(kCaptureCancelled));
  return std::move(*answer);
}

}  // namespace velorum::controls
