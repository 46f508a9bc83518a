#include "platform/shared_library.h"

#include <dlfcn.h>

namespace velorum::platform {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& name) {
  // Its own symbols stay its own (RTLD_LOCAL); all are bound now, so that a
  // missing one shows here rather than at a call in the middle of some work.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : name + ": cannot open shared object file");
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace velorum::platform
