#pragma once
// Binding capture: the page asks for the next newly pressed input of the
// active pad. The request travels to the pad's reader as a command carrying the
// sending end of a one-shot reply channel; the waiting command keeps the
// receiving end. The reader keeps at most one capture in its slot and answers
// it with a source text, or with an error text; a reply end dropped without an
// answer closes the channel, which the waiting side sees as well.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velorum::controls {

// A source text, or an error text.
using CaptureAnswer = std::expected<std::string, std::string>;

namespace detail {
struct ReplyCell {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<CaptureAnswer> answer;
  bool closed = false;  // the sending end is gone
};
}  // namespace detail

// The sending end: answers once; dropping it unanswered closes the channel.
class CaptureReply {
 public:
  explicit CaptureReply(std::shared_ptr<detail::ReplyCell> cell) : cell_(std::move(cell)) {}
  CaptureReply(CaptureReply&&) noexcept = default;
  CaptureReply& operator=(CaptureReply&& other) noexcept;
  CaptureReply(const CaptureReply&) = delete;
  CaptureReply& operator=(const CaptureReply&) = delete;
  ~CaptureReply();

  // Sends the answer and closes this end; an answer nobody waits for is dropped.
  void answer(CaptureAnswer answer) &&;

 private:
  void close();
  std::shared_ptr<detail::ReplyCell> cell_;
};

// The receiving end.
class CaptureWait {
 public:
  explicit CaptureWait(std::shared_ptr<detail::ReplyCell> cell) : cell_(std::move(cell)) {}
  // Blocks with no time-out: the answer, or none once the channel closed unanswered.
  std::optional<CaptureAnswer> wait();

 private:
  std::shared_ptr<detail::ReplyCell> cell_;
};

struct CaptureChannel {
  CaptureReply reply;
  CaptureWait wait;
};
CaptureChannel make_capture_channel();

// The commands to the pad reader.
struct CaptureCommand {
  CaptureReply reply;
};
struct CancelCommand {};
using PadCommand = std::variant<CaptureCommand, CancelCommand>;

namespace detail {
struct QueueCell {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<PadCommand> commands;
  bool receiver_alive = true;
};
}  // namespace detail

// An unbounded first-in first-out queue with any number of senders and one receiver.
class PadCommandSender {
 public:
  explicit PadCommandSender(std::shared_ptr<detail::QueueCell> cell) : cell_(std::move(cell)) {}
  // The command back when nobody receives any more.
  std::expected<void, PadCommand> send(PadCommand command) const;

 private:
  std::shared_ptr<detail::QueueCell> cell_;
};

class PadCommandReceiver {
 public:
  explicit PadCommandReceiver(std::shared_ptr<detail::QueueCell> cell) : cell_(std::move(cell)) {}
  PadCommandReceiver(PadCommandReceiver&&) noexcept = default;
  PadCommandReceiver& operator=(PadCommandReceiver&&) noexcept = delete;
  PadCommandReceiver(const PadCommandReceiver&) = delete;
  PadCommandReceiver& operator=(const PadCommandReceiver&) = delete;
  // Commands still queued are dropped with it, and later sends fail.
  ~PadCommandReceiver();

  std::optional<PadCommand> try_receive();
  PadCommand receive();

 private:
  std::shared_ptr<detail::QueueCell> cell_;
};

struct PadCommandQueue {
  PadCommandSender sender;
  PadCommandReceiver receiver;
};
PadCommandQueue make_pad_command_queue();

// The sixteen pad sources a reading holds, in the order a capture looks at
// them: fourteen buttons, then the two triggers.
inline constexpr std::array<std::string_view, 16> kPadSources = {
    "xinput:A",        "xinput:B",         "xinput:X",      "xinput:Y",      "xinput:LB",     "xinput:RB",
    "xinput:Back",     "xinput:Start",     "xinput:LThumb", "xinput:RThumb", "xinput:DpadUp", "xinput:DpadDown",
    "xinput:DpadLeft", "xinput:DpadRight", "xinput:LT",     "xinput:RT",
};

// One reading of the active pad.
struct PadInputs {
  std::map<std::string, std::uint8_t, std::less<>> levels;  // 0 to 255 by source name
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;
};

// A level that counts as pressed.
inline constexpr std::uint8_t kPressedLevel = 128;

// The first source, in kPadSources order, pressed now and not in the baseline.
std::optional<std::string> detect_new_press(const PadInputs& baseline, const PadInputs& current);

inline constexpr std::string_view kCaptureCancelled = "capture cancelled";
inline constexpr std::string_view kCapturePaused = "controller input is paused while the game runs";

// The pad reader's capture slot: at most one capture, the newest.
class CaptureSlot {
 public:
  // A command taken from the queue: a Cancel ends a held capture; a Capture
  // ends the held one and takes its place, waiting for its baseline.
  void handle(PadCommand command);
  // A tick that read the active pad: the first takes the baseline, later ones
  // answer the first new press against it.
  void step(const PadInputs& reading);
  // Answers a held capture with the error and empties the slot.
  void fail(std::string_view error);
  bool holds_capture() const { return pending_.has_value(); }

 private:
  struct Pending {
    CaptureReply reply;
    std::optional<PadInputs> baseline;  // none while waiting for it
  };
  std::optional<Pending> pending_;
};

// Sends a Capture with a new channel; the waiting end. When the send fails (no
// reader runs), the command and its reply end are dropped at once, so the wait
// sees the channel closed.
CaptureWait request_capture(const PadCommandSender* sender);

// Waits on the blocking pool with no time-out: the source, or the error text
// ("capture cancelled" for a channel closed unanswered).
CaptureAnswer wait_capture_blocking(CaptureWait wait);

}  // namespace velorum::controls
