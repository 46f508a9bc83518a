#pragma once
// A thread with a stack of a chosen size, for work that needs more than the
// system's default (1 MiB on Windows).
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velorum::platform {

// Runs the body on a new named thread with a stack of the given size and
// waits for it to end. An error only when the thread cannot be started; the
// body keeps its own failures (it must not throw).
std::expected<void, std::string> run_on_own_stack(std::size_t stack_bytes, std::string_view name,
                                                  const std::function<void()>& body);

}  // namespace velorum::platform
