#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace velorum::platform {

std::expected<void, std::string> run_on_own_stack(std::size_t stack_bytes, std::string_view name,
                                                  const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int failed = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (failed == 0) {
    failed = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          (*static_cast<const std::function<void()>*>(data))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&body));
  }
  pthread_attr_destroy(&attr);
  if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  // Linux keeps 15 bytes of a thread's name.
  (void)pthread_setname_np(thread, std::string(name.substr(0, 15)).c_str());
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace velorum::platform
