/*
 * Puts a Yes/No/Cancel question to the installed handler, or to the system's own box when there is
 * none.
 */
#include <mutex>

#include "platform/message_box_native.h"
#include "platform/shell.h"

namespace velorum::platform {
namespace {

std::mutex handler_mutex;
YesNoCancelHandler handler;

}  // namespace

void set_yes_no_cancel_handler(YesNoCancelHandler h) {
  std::lock_guard lock(handler_mutex);
  handler = std::move(h);
}

MessageBoxAnswer ask_yes_no_cancel(std::string_view caption, std::string_view text) {
  YesNoCancelHandler current;
  {
    std::lock_guard lock(handler_mutex);
    current = handler;
  }
  // Called on a copy with the lock released, so a handler can itself install another without
  // deadlock.
  return current ? current(caption, text) : detail::native_yes_no_cancel(caption, text);
}

}  // namespace velorum::platform
