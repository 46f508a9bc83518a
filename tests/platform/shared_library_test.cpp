// Libraries loaded when first needed: a system library found by its system
// name, its functions bound and called, and the failures told by name.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

namespace velorum::platform {
namespace {

#ifdef _WIN32
// The system folder's own library, which every process has.
constexpr const char* kSystemLibrary = "kernel32.dll";
constexpr const char* kFunction = "lstrlenA";
using LengthFn = int(__stdcall*)(const char*);
#else
// zlib, on every system the launcher runs on.
constexpr const char* kSystemLibrary = "libz.so.1";
constexpr const char* kFunction = "zlibVersion";
using VersionFn = const char* (*)();
#endif

TEST(SharedLibrary, BindsAndCallsAFunctionOfASystemLibrary) {
  auto library = SharedLibrary::open(kSystemLibrary);
  ASSERT_TRUE(library) << library.error();
#ifdef _WIN32
  LengthFn length = nullptr;
  ASSERT_TRUE(library->bind(length, kFunction));
  EXPECT_EQ(length("seven c"), 7);
#else
  VersionFn version = nullptr;
  ASSERT_TRUE(library->bind(version, kFunction));
  ASSERT_NE(version(), nullptr);
  EXPECT_EQ(version()[0], '1');
#endif
  // Opened again, it is the same library.
  auto again = SharedLibrary::open(kSystemLibrary);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->symbol(kFunction), library->symbol(kFunction));
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsTold) {
  auto missing = SharedLibrary::open("velorum-no-such-library.so.9");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("velorum-no-such-library.so.9"), std::string::npos) << missing.error();

  auto library = SharedLibrary::open(kSystemLibrary);
  ASSERT_TRUE(library) << library.error();
  void (*slot)() = nullptr;
  EXPECT_FALSE(library->bind(slot, "velorum_no_such_function"));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(library->symbol("velorum_no_such_function"), nullptr);
}

}  // namespace
}  // namespace velorum::platform
