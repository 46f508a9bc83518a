// The registry values the launcher reads, against the real registry: the
// installer's machine-wide values, the per-user keys of an old install and
// the web-view runtime's version.
#include <gtest/gtest.h>

#include <random>

#include "platform/probes.h"
#include "platform/registry.h"
#include "windows_test_support.h"

namespace velorum::platform {
namespace {

const std::wstring kClient = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The places the tests write to start and end empty.
class WindowsRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Velorum");
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\WOW6432Node\\" + kClient).c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + kClient).c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\" + kClient).c_str());
  }

  // A value of any type, written as the bytes of the text with its terminator.
  static void write_typed(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type,
                          const std::wstring& text) {
    ASSERT_EQ(::RegSetKeyValueW(root, key.c_str(), name, type, text.c_str(),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  static void installer_value(const char* name, const std::string& value) {
    ASSERT_TRUE(write_registry_string(RegistryHive::Machine, "Software\\Velorum", name, value));
  }
};

TEST_F(WindowsRegistryTest, InstallerValuesFollowTheBlankAndLengthRules) {
  EXPECT_EQ(read_registry_string("InstallDir"), std::nullopt);
  EXPECT_EQ(registry_install_dir(), std::nullopt);

  installer_value("InstallDir", " C:\\Program Files\\Velorum ");
  EXPECT_EQ(registry_install_dir(), " C:\\Program Files\\Velorum ");
  // Names ignore letter case, as the registry's do.
  EXPECT_EQ(read_registry_string("installdir"), " C:\\Program Files\\Velorum ");

  installer_value("PreviousDataDir", "   ");
  EXPECT_EQ(read_registry_string("PreviousDataDir"), "   ");
  EXPECT_EQ(registry_previous_data_dir(), std::nullopt);
  installer_value("PreviousDataDir", std::string("D:\\Old\\Data\0\0", 13));
  EXPECT_EQ(registry_previous_data_dir(), "D:\\Old\\Data");

  // 2047 UTF-16 units fit the read buffer with the terminator; 2048 do not.
  // A character beyond the basic plane takes two units.
  installer_value("InstallDir", std::string(2047, 'a'));
  EXPECT_EQ(registry_install_dir()->size(), 2047u);
  installer_value("InstallDir", std::string(2046, 'a') + "\xF0\x9F\x8F\x81");
  EXPECT_EQ(registry_install_dir(), std::nullopt);
  installer_value("InstallDir", std::string(3000, 'a'));
  EXPECT_EQ(registry_install_dir(), std::nullopt);
}

TEST_F(WindowsRegistryTest, OnlyAPlainStringCountsNeverAnExpandableOne) {
  write_typed(HKEY_LOCAL_MACHINE, L"Software\\Velorum", L"InstallDir", REG_EXPAND_SZ, L"%SystemRoot%\\Velorum");
  EXPECT_EQ(read_registry_string("InstallDir"), std::nullopt);
  EXPECT_EQ(registry_install_dir(), std::nullopt);
  const DWORD number = 5;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Velorum", L"PreviousDataDir", REG_DWORD, &number,
                              sizeof number),
            ERROR_SUCCESS);
  EXPECT_EQ(registry_previous_data_dir(), std::nullopt);

  write_typed(HKEY_CURRENT_USER, L"Software\\" + kClient, L"pv", REG_EXPAND_SZ, L"120.0.0.1");
  EXPECT_EQ(webview2_runtime_version(false, false).version, std::nullopt);
}

TEST_F(WindowsRegistryTest, TheRuntimeVersionIsTheFirstUsablePlaceInOrder) {
  const std::wstring wow = L"SOFTWARE\\WOW6432Node\\" + kClient;
  const std::wstring machine = L"SOFTWARE\\" + kClient;
  const std::wstring user = L"Software\\" + kClient;

  auto none = webview2_runtime_version(false, false);
  EXPECT_EQ(none.version, std::nullopt);
  EXPECT_TRUE(none.missing);
  EXPECT_FALSE(webview2_runtime_version(true, false).missing);

  write_typed(HKEY_CURRENT_USER, user, L"pv", REG_SZ, L"118.0.0.3");
  EXPECT_EQ(webview2_runtime_version(false, false).version, "118.0.0.3");
  // The machine places come first; blanks and "0.0.0.0" count as absent.
  write_typed(HKEY_LOCAL_MACHINE, machine, L"pv", REG_SZ, L" 0.0.0.0 ");
  EXPECT_EQ(webview2_runtime_version(false, false).version, "118.0.0.3");
  write_typed(HKEY_LOCAL_MACHINE, machine, L"pv", REG_SZ, L" 119.0.1.2\t");
  EXPECT_EQ(webview2_runtime_version(false, false).version, "119.0.1.2");
  write_typed(HKEY_LOCAL_MACHINE, wow, L"pv", REG_SZ, L"120.0.0.1");
  auto found = webview2_runtime_version(false, false);
  EXPECT_EQ(found.version, "120.0.0.1");
  EXPECT_FALSE(found.missing);
  // The test switch makes it missing but keeps the version.
  auto switched = webview2_runtime_version(false, true);
  EXPECT_EQ(switched.version, "120.0.0.1");
  EXPECT_TRUE(switched.missing);
  // 511 units and the terminator fill the 1024-byte buffer; more count as absent.
  write_typed(HKEY_LOCAL_MACHINE, wow, L"pv", REG_SZ, std::wstring(512, L'1'));
  EXPECT_EQ(webview2_runtime_version(false, false).version, "119.0.1.2");
}

TEST(WindowsUserRegistry, KeysAreReadFoundAndDeletedWithTheirSubkeys) {
  const std::string key = "Software\\VelorumTest" + std::to_string(std::random_device()());
  ASSERT_TRUE(write_registry_string(RegistryHive::User, key, "InstallDir", "C:\\Old\\Velorum"));
  ASSERT_TRUE(write_registry_string(RegistryHive::User, key + "\\Sub", "X", "1"));
  EXPECT_EQ(read_user_registry_text(key, "InstallDir"), "C:\\Old\\Velorum");
  EXPECT_EQ(read_user_registry_text(key, "Missing"), std::nullopt);
  // 2047 units and the terminator fill the 4096-byte buffer; 3000 do not fit.
  ASSERT_TRUE(write_registry_string(RegistryHive::User, key, "Long", std::string(2047, 'a')));
  EXPECT_EQ(read_user_registry_text(key, "Long")->size(), 2047u);
  ASSERT_TRUE(write_registry_string(RegistryHive::User, key, "Long", std::string(3000, 'a')));
  EXPECT_EQ(read_user_registry_text(key, "Long"), std::nullopt);

  EXPECT_TRUE(user_registry_key_exists(key));
  ASSERT_TRUE(delete_user_registry_tree(key));
  EXPECT_FALSE(user_registry_key_exists(key));
  EXPECT_FALSE(user_registry_key_exists(key + "\\Sub"));
  auto again = delete_user_registry_tree(key);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().ends_with("(0x80070002)")) << again.error();
  // A key name longer than the registry allows cannot be made.
  auto too_long = write_registry_string(RegistryHive::User, std::string(300, 'k'), "X", "x");
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().find("(0x8007") != std::string::npos) << too_long.error();
}

}  // namespace
}  // namespace velorum::platform
