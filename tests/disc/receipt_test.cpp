/*
 * Checks how the state of a setup is judged from what is on disk, and how its receipt is written
 * and read back. The status cases start from a complete setup run into a temporary folder, make
 * one change to the receipt, the prepared files or the disc copy, then compare the status kind and
 * reason. Two helpers make the receipt changes, one through parsed JSON and one on the raw text.
 * The remaining tests cover the receipt's exact text, the file names it may hold and the
 * conversion of file times.
 */
#include "disc/receipt.h"

#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "setup_run.h"

namespace velorum::disc {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(SetupStatus, EmptyDataRootIsNotSetUp) {
  test::TempDir dir;
  EXPECT_EQ(read_setup_status(dir / "prepared", dir / "disc", test::reference_identity()).kind,
            SetupStatus::Kind::NotSetUp);
  // The disc folder alone, even empty, is enough to turn the status from NotSetUp into Missing.
  fs::create_directory(dir / "disc");
  auto status = read_setup_status(dir / "prepared", dir / "disc", test::reference_identity());
  EXPECT_EQ(status.kind, SetupStatus::Kind::Missing);
  EXPECT_EQ(status.reason, "the game files are incomplete");
}

struct StatusCase {
  // Also becomes the suffix of the test's name, so it must be unique and use only letters, digits
  // and underscores.
  const char* name;
  std::function<void(test::SetupRun&)> change;
  std::string reason;  // empty: still Ready; "{}" stand for the pinned CORE size less one, then that size
  // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
  // of the struct.
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

// Goes through a parsed object, which keeps the order of the keys but can hold each key only once.
// A receipt with a repeated key therefore has to be made with edit_receipt_text.
void edit_receipt(test::SetupRun& setup, const std::function<void(ordered_json&)>& edit) {
  auto file = setup.job.prepared_dir / "prepare.json";
  auto j = ordered_json::parse(test::read_text(file));
  edit(j);
  test::write_text(file, j.dump(2));
}

// Inserts right after the first match of the anchor, so "{" means the outermost object. A missing
// anchor fails the test but returns only from this helper; the calling test still goes on to its
// status check.
void edit_receipt_text(test::SetupRun& setup, std::string_view anchor, std::string_view addition) {
  auto file = setup.job.prepared_dir / "prepare.json";
  auto text = test::read_text(file);
  auto at = text.find(anchor);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + anchor.size(), addition);
  test::write_text(file, text);
}

class StatusOfPreparedFiles : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusOfPreparedFiles, FollowsTheChange) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  GetParam().change(setup);
  auto status = setup.status();
  if (GetParam().reason.empty()) {
    EXPECT_EQ(status.kind, SetupStatus::Kind::Ready) << status.reason;
  } else {
    EXPECT_EQ(status.kind, SetupStatus::Kind::Missing);
    auto core_size = setup.job.pinned.core.size_bytes;
    // The reason is a format string known only at run time, hence fmt::runtime. Reasons without
    // "{}" ignore both sizes, and a literal brace in a reason would have to be doubled.
    EXPECT_EQ(status.reason, fmt::format(fmt::runtime(GetParam().reason), core_size - 1, core_size));
  }
}

// Expected for a receipt that reads well but has the older schema number or no image part;
// kDamaged is for one that cannot be accepted at all.
const std::string kOwnCopy = "this version keeps its own copy of the disc image";
const std::string kDamaged = "the setup record is damaged";

// An unknown key is harmless once, but a key given twice is damage, even one the receipt does not
// define.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusOfPreparedFiles,
    ::testing::Values(
        StatusCase{"unchanged", [](test::SetupRun&) {}, ""},
        StatusCase{"schema_1", [](auto& s) { edit_receipt(s, [](auto& j) { j["schema_version"] = 1; }); }, kOwnCopy},
        StatusCase{"image_null", [](auto& s) { edit_receipt(s, [](auto& j) { j["image"] = nullptr; }); }, kOwnCopy},
        StatusCase{"image_missing", [](auto& s) { edit_receipt(s, [](auto& j) { j.erase("image"); }); }, kOwnCopy},
        StatusCase{"extra_key", [](auto& s) { edit_receipt(s, [](auto& j) {
                                                j["later"] = {{"a", 1}};
                                              }); }, ""},
        StatusCase{"core_missing", [](auto& s) { edit_receipt(s, [](auto& j) { j.erase("core"); }); }, kDamaged},
        StatusCase{"key_twice", [](auto& s) { edit_receipt_text(s, "{", "\"payload\": \"x\","); }, kDamaged},
        StatusCase{"unlisted_key_twice",
                   [](auto& s) { edit_receipt_text(s, "\"disc\": {", "\"note\": 1, \"note\": 2,"); }, kDamaged},
        StatusCase{"qualified_not_boolean", [](auto& s) { edit_receipt(s, [](auto& j) { j["qualified_dump"] = 1; }); },
                   kDamaged},
        StatusCase{"not_json", [](auto& s) { test::write_text(s.job.prepared_dir / "prepare.json", "{"); }, kDamaged},
        StatusCase{"image_name_leaves_the_folder",
                   [](auto& s) { edit_receipt(s, [](auto& j) { j["image"]["file"] = "../prepared/CORE.KZ7"; }); },
                   kDamaged},
        StatusCase{"image_name_is_parent", [](auto& s) { edit_receipt(s, [](auto& j) { j["image"]["file"] = ".."; }); },
                   kDamaged},
        StatusCase{"image_name_with_backslash",
                   [](auto& s) { edit_receipt(s, [](auto& j) { j["image"]["file"] = "a\\SCUS-90000.iso"; }); },
                   kDamaged},
        StatusCase{"image_name_with_drive",
                   [](auto& s) { edit_receipt(s, [](auto& j) { j["image"]["file"] = "C:SCUS-90000.iso"; }); },
                   kDamaged},
        StatusCase{"elf_and_core_deleted",
                   [](auto& s) {
                     // With both files gone, the reason names only this one.
                     fs::remove(s.job.prepared_dir / "SCUS_900.00");
                     fs::remove(s.job.prepared_dir / "CORE.KZ7");
                   },
                   "SCUS_900.00 is missing"},
        StatusCase{"core_one_byte_short",
                   [](auto& s) {
                     auto file = s.job.prepared_dir / "CORE.KZ7";
                     fs::resize_file(file, fs::file_size(file) - 1);
                   },
                   "CORE.KZ7 has size {}, expected {}"},
        StatusCase{
            "copy_touched",
            [](auto& s) { fs::last_write_time(s.copy(), fs::last_write_time(s.copy()) - std::chrono::hours(1)); },
            "SCUS-90000.iso has changed"},
        StatusCase{"copy_deleted", [](auto& s) { fs::remove(s.copy()); }, "SCUS-90000.iso is missing"},
        StatusCase{"prepared_file_changed_in_place",
                   [](auto& s) {
                     // Flipping one bit keeps the size, and the status stays Ready: a prepared
                     // file's content is not compared here. The disc copy differs, as a changed
                     // modification time alone makes it count as changed.
                     auto file = s.job.prepared_dir / "SCUS_900.00";
                     auto bytes = test::read_text(file);
                     bytes[0] ^= 1;
                     test::write_text(file, bytes);
                   },
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Absent means false, whereas a value of the wrong type, such as 1, makes the whole receipt
// damaged.
TEST(Receipt, MissingQualifiedDumpReadsAsFalse) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  edit_receipt(setup, [](auto& j) { j.erase("qualified_dump"); });
  auto receipt = read_receipt(setup.job.prepared_dir);
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(receipt->qualified_dump);
}

// Pins key order, indentation and escaping. The schema version and payload are not set here, so
// the expected 2 and "bundled" are the defaults of Receipt.
TEST(Receipt, WrittenForm) {
  Receipt r;
  r.launcher_version = "1.2.5";
  r.disc = {"C:\\Games\\Trackfire \"US\".iso", 10, "aa", "SCUS-90000", "2.00", "TRACKFIRE"};
  // This time is above 2^53, so passing it through a double on the way out or in would change its
  // last digits.
  r.image = ImageReceipt{"SCUS-90000.iso", 10, 1700000000123456789ull, "aa"};
  r.qualified_dump = true;
  r.core = {2, "bb"};
  r.elf = {3, "cc"};
  r.prepared_unix_seconds = 1700000001;
  auto text = receipt_json(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "schema_version": 2,
  "launcher_version": "1.2.5",
  "payload": "bundled",
  "disc": {
    "path": "C:\\Games\\Trackfire \"US\".iso",
    "size_bytes": 10,
    "sha256": "aa",
    "serial": "SCUS-90000",
    "version": "2.00",
    "volume_identifier": "TRACKFIRE"
  },
  "image": {
    "file": "SCUS-90000.iso",
    "size_bytes": 10,
    "modified_unix_nanos": 1700000000123456789,
    "sha256": "aa"
  },
  "qualified_dump": true,
  "core": {
    "size_bytes": 2,
    "sha256": "bb"
  },
  "elf": {
    "size_bytes": 3,
    "sha256": "cc"
  },
  "prepared_unix_seconds": 1700000001
})");
  test::TempDir dir;
  test::write_text(dir / "prepare.json", *text);
  EXPECT_EQ(read_receipt(dir.path()), r);
}

// Only the whole names "." and ".." are refused, so "..iso" passes. Separators of both kinds and
// the colon are refused on every platform.
TEST(Receipt, PlainFileNames) {
  for (std::string_view good : {"SCUS-90000.iso", "disc copy.iso", "..iso"})
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  // The explicit length 3 keeps the embedded NUL; without it the view would end at "a", which is a
  // good name.
  for (std::string_view bad :
       {std::string_view(), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
        std::string_view("a\\b"), std::string_view("C:x"), std::string_view("/abs"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
}

// Times before 1970 are held at zero: five seconds before the epoch gives 0, and two seconds after
// gives 2,000,000,000.
TEST(Receipt, UnixNanosOfTimesBeforeTheEpochIsZero) {
  auto epoch = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
  EXPECT_EQ(unix_nanos_of(epoch), 0u);
  EXPECT_EQ(unix_nanos_of(epoch - std::chrono::seconds(5)), 0u);
  EXPECT_EQ(unix_nanos_of(epoch + std::chrono::seconds(2)), 2'000'000'000u);
}

}  // namespace
}  // namespace velorum::disc
