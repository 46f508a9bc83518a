#pragma once
// A library loaded when it is first needed rather than at start: each one the
// program links costs its start-up the loading, and a library only a later
// action uses (archives, hashing, encryption) need not. It stays loaded to the
// end of the process: entry points bound from it are kept, and its global
// state must not be torn down under a thread still using it.
#include <expected>
#include <string>

namespace velorum::platform {

class SharedLibrary {
 public:
  // The library by the system's name for it (a soname on Linux, a DLL's name
  // on Windows), or why it could not be loaded. Windows looks only in the
  // program's folder and the system folder, never in the current folder or
  // along the search path.
  static std::expected<SharedLibrary, std::string> open(const std::string& name);

  // The exported function of that name, or null when the library has none.
  void* symbol(const char* name) const;

  // Binds `slot` to the exported function of that name; false when it is missing.
  template <typename Fn>
  bool bind(Fn& slot, const char* name) const {
    slot = reinterpret_cast<Fn>(symbol(name));
    return slot != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace velorum::platform
