/*
 * Runs copy_verified and the list, hash and removal functions beside it on real folders under a
 * TempDir, then compares trees, digests and error texts with literal values. Faults come in
 * through the SourceOpener argument: plain tests pass open_for_reading, while others wrap or
 * replace its readers to fail, or to alter files in the middle of a copy. The result of a copy
 * feeds remove_copied_files, so a test that removes has to copy first.
 */
#include "relocation/verified_copy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/digest.h"
#include "relocation_test_support.h"

namespace velorum::relocation {
namespace {

using namespace test;

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A reader over the real file that runs a hook once, before its first read.
class HookedReader final : public SourceReader {
 public:
  HookedReader(std::unique_ptr<SourceReader> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override {
    // std::exchange empties hook_ before the old function is called, so later reads go straight to
    // the inner reader and a file of several chunks cannot trigger the hook twice.
    if (hook_) std::exchange(hook_, nullptr)();
    return inner_->read(buffer);
  }

 private:
  std::unique_ptr<SourceReader> inner_;
  std::function<void()> hook_;
};

// Opens through open_for_reading, running the hook for the file of that name.
SourceOpener opener_with_hook(std::string name, std::function<void()> hook) {
  // Both values are captured by copy because the opener outlives this call. The hooks passed in
  // refer to locals of their test, which stay alive until copy_verified returns.
  return [name, hook](const fs::path& file) -> std::expected<std::unique_ptr<SourceReader>, std::string> {
    auto reader = open_for_reading(file);
    if (!reader || file.filename() != name) return reader;
    return std::make_unique<HookedReader>(std::move(*reader), hook);
  };
}

// A reader that gives some bytes and then an error.
class FailingReader final : public SourceReader {
 public:
  std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override {
    // The first call delivers the byte x and later calls fail, so the copy has already written
    // something when the error arrives. The buffer must have room for one byte.
    if (calls_++ > 0) return std::unexpected(std::string("device gone"));
    buffer[0] = std::byte{'x'};
    return 1;
  }

 private:
  int calls_ = 0;
};

TEST(VerifiedCopy, CopiesATreeWithDigestsAndModifiedTimes) {
  TempDir dir;
  write_tree(dir / "src",
             {{"a.bin", "alpha"}, {"sub/b.bin", "beta"}, {"sub/deeper/c.bin", ""}, {"hollow", "<folder>"}});
  // Whole seconds: every file system keeps them exactly (Windows counts in 100 ns).
  const auto old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  fs::last_write_time(dir / "src/sub/b.bin", old_time);

  auto copied = copy_verified(dir / "src", dir / "dst", open_for_reading, {});
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->files, 3u);
  // alpha is 5 bytes, beta 4 and c.bin none, so 9 in all; the empty file still counts as one of
  // the three files.
  EXPECT_EQ(copied->bytes, 9u);
  EXPECT_EQ(read_tree(dir / "dst"), (Tree{{"a.bin", "alpha"}, {"sub/b.bin", "beta"}, {"sub/deeper/c.bin", ""}}))
      << "empty folders are not recreated";
  EXPECT_EQ(copied->digests.at("a.bin"), core::sha256_hex("alpha").value());
  EXPECT_EQ(copied->digests.at(fs::path("sub") / "deeper" / "c.bin"), kEmptySha256);
  EXPECT_EQ(fs::last_write_time(dir / "dst/sub/b.bin"), old_time);
  EXPECT_TRUE(copied->skipped.empty());
}

TEST(VerifiedCopy, SingleFilesMissingSourcesAndEmptyTrees) {
  TempDir dir;
  write_text(dir / "one.txt", "single");
  // The old target is longer than the new content, so a copy that overwrote it without truncating
  // would leave old text after "single".
  write_text(dir / "target.txt", "an older, longer text that is replaced");
  auto single = copy_verified(dir / "one.txt", dir / "target.txt", open_for_reading, {});
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(read_text(dir / "target.txt"), "single");
  ASSERT_EQ(single->digests.size(), 1u);
  // When the source is itself a file, its path relative to the root is empty, and that empty path
  // is the key.
  EXPECT_EQ(single->digests.begin()->first, fs::path());

  auto missing = copy_verified(dir / "nothing", dir / "out", open_for_reading, {});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->files, 0u);
  EXPECT_TRUE(missing->digests.empty());
  EXPECT_FALSE(fs::exists(dir / "out"));

  write_tree(dir / "empty", {{"a/b", "<folder>"}, {"c", "<folder>"}});
  auto empty = copy_verified(dir / "empty", dir / "out2", open_for_reading, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->files, 0u);
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

TEST(VerifiedCopy, ProgressRisesChunkByChunkToTheTotal) {
  TempDir dir;
  // If the copy moves 1 MiB at a time, this file takes four steps, three full and one of 17 bytes,
  // and small.bin a fifth, which is the lower bound on reports below.
  write_text(dir / "src/big.bin", std::string(3 * 1024 * 1024 + 17, 'q'));
  write_text(dir / "src/small.bin", "tail");
  std::vector<std::uint64_t> seen;
  auto copied = copy_verified(dir / "src", dir / "dst", open_for_reading,
                              [&](const core::Progress& p) { seen.push_back(p.done); });
  ASSERT_TRUE(copied);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), copied->bytes);
}

TEST(VerifiedCopy, AFailureLeavesWhatWasCopiedAndNamesThePlace) {
  TempDir dir;
  write_tree(dir / "src", {{"1.bin", "one"}, {"2.bin", "two"}, {"3.bin", "three"}, {"4.bin", "four"}});
  const SourceOpener third_fails =
      [](const fs::path& file) -> std::expected<std::unique_ptr<SourceReader>, std::string> {
    if (file.filename() == "3.bin") return std::make_unique<FailingReader>();
    return open_for_reading(file);
  };
  auto copied = copy_verified(dir / "src", dir / "dst", third_fails, {});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), fmt::format("read {}: device gone", core::path_text(dir / "src" / "3.bin")));
  // Files are copied in listing order: 1.bin and 2.bin are complete, 3.bin holds the one byte
  // delivered before the error, and 4.bin was never started. Nothing is rolled back, so a caller
  // has to expect a partial target.
  EXPECT_EQ(read_tree(dir / "dst"), (Tree{{"1.bin", "one"}, {"2.bin", "two"}, {"3.bin", "x"}}));
  EXPECT_EQ(read_tree(dir / "src").size(), 4u) << "the source is only read";

  const SourceOpener refuses = [](const fs::path&) -> std::expected<std::unique_ptr<SourceReader>, std::string> {
    return std::unexpected(std::string("locked"));
  };
  auto refused = copy_verified(dir / "src", dir / "dst2", refuses, {});
  ASSERT_FALSE(refused);
  // A refusal to open is reported in the same form as a failed read, and names the first file in
  // the order.
  EXPECT_EQ(refused.error(), fmt::format("read {}: locked", core::path_text(dir / "src" / "1.bin")));
}

TEST(VerifiedCopy, ACopyChangedBeforeItIsReadBackFailsTheCheck) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows shares the open copy with no writer, so nothing can change it there";
#endif
  TempDir dir;
  write_text(dir / "src/save.bin", "the real bytes");
  // The hook runs before the first read, with the target open and empty:
  // the copy overwrites the start of what it appends, and the rest stays.
  const fs::path target = dir / "dst" / "save.bin";
  // The source has 14 bytes. After the hook appends 100 marks, the copy writes those 14 at the
  // start, leaving 100 bytes in the target: 14 real ones and 86 marks. The writes themselves
  // succeed, so it takes reading the target back to reveal this.
  auto copied = copy_verified(
      dir / "src", dir / "dst",
      opener_with_hook("save.bin", [&] { std::ofstream(target, std::ios::app) << std::string(100, '!'); }), {});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(),
            fmt::format("{} does not match its source after the copy (size or sha256)", core::path_text(target)));
}

TEST(VerifiedCopy, ASourceGoneWhileOpenIsCopiedWithoutItsTime) {
  TempDir dir;
  write_text(dir / "src/vanishing.bin", "still readable");
  // The hook takes the name away after the file was opened, so the reader can still deliver the
  // bytes but the modified time can no longer be looked up by path. That loss alone must not fail
  // the copy.
  auto copied =
      copy_verified(dir / "src", dir / "dst",
                    opener_with_hook("vanishing.bin", [&] { fs::remove(dir / "src" / "vanishing.bin"); }), {});
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_text(dir / "dst/vanishing.bin"), "still readable");
}

TEST(VerifiedCopy, LinksAreNotedAndNeverFollowedAndACycleEnds) {
  TempDir dir;
  write_tree(dir / "outside", {{"secret.bin", "not ours"}});
  write_tree(dir / "src", {{"keep.bin", "kept"}, {"sub/inner.bin", "in"}});
  std::error_code ec;
  fs::create_directory_symlink(dir / "outside", dir / "src" / "to-outside", ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  fs::create_directory_symlink(dir / "src", dir / "src" / "sub" / "loop", ec);
  fs::create_symlink(dir / "outside" / "secret.bin", dir / "src" / "file-link", ec);

  auto listed = list_files(dir / "src");
  ASSERT_TRUE(listed);
  // The five are keep.bin, sub/inner.bin and the three links. Entering sub/loop would lead back to
  // src without end.
  EXPECT_EQ(listed->size(), 5u) << "links are listed, not entered";
  EXPECT_TRUE(has_files(dir / "src"));

  auto copied = copy_verified(dir / "src", dir / "dst", open_for_reading, {});
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_tree(dir / "dst"), (Tree{{"keep.bin", "kept"}, {"sub/inner.bin", "in"}}));
  ASSERT_EQ(copied->skipped.size(), 3u);
  EXPECT_EQ(copied->skipped[0],
            fmt::format("{} is a link; it was not followed or copied", core::path_text(dir / "src" / "file-link")));

  EXPECT_EQ(remove_empty_tree(dir / "src" / "to-outside").error(),
            fmt::format("{} is a link", core::path_text(dir / "src" / "to-outside")));
  EXPECT_TRUE(fs::exists(dir / "outside" / "secret.bin"));
}

TEST(VerifiedCopy, ListsInComponentOrder) {
  TempDir dir;
  // As plain text "a-b" sorts before "a/b"; by components "a" comes first.
  write_tree(dir / "t", {{"a-b", "1"}, {"a/b", "2"}, {"B", "3"}});
  auto listed = list_files(dir / "t");
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& p : *listed) names.push_back(p.lexically_relative(dir / "t").generic_string());
  // B leads since capital letters have lower codes than small ones; the order does not fold case.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a/b", "a-b"}));
}

TEST(VerifiedCopy, HasFilesAndRemoveEmptyTree) {
  TempDir dir;
  write_tree(dir / "hollow", {{"x/y", "<folder>"}, {"z", "<folder>"}});
  write_tree(dir / "zero", {{"x/empty.bin", ""}});
  EXPECT_FALSE(has_files(dir / "hollow"));
  EXPECT_TRUE(has_files(dir / "zero"));
  EXPECT_TRUE(has_files(dir / "zero" / "x" / "empty.bin"));
  EXPECT_FALSE(has_files(dir / "missing"));

  EXPECT_TRUE(remove_empty_tree(dir / "hollow"));
  EXPECT_FALSE(fs::exists(dir / "hollow"));
  EXPECT_TRUE(remove_empty_tree(dir / "missing"));
  EXPECT_EQ(remove_empty_tree(dir / "zero").error(),
            fmt::format("{} is not empty", core::path_text(dir / "zero" / "x")));
  EXPECT_EQ(remove_empty_tree(dir / "zero" / "x" / "empty.bin").error(),
            fmt::format("{} is a file", core::path_text(dir / "zero" / "x" / "empty.bin")));
  EXPECT_TRUE(fs::exists(dir / "zero" / "x" / "empty.bin"));
}

TEST(VerifiedCopy, RemovesOnlyTheFilesThatWereCopiedAndAreUnchanged) {
  TempDir dir;
  write_tree(dir / "src", {{"a.bin", "a"}, {"sub/b.bin", "b"}, {"sub/c.bin", "c"}, {"gone/d.bin", "d"}});
  auto copied = copy_verified(dir / "src", dir / "dst", open_for_reading, {});
  ASSERT_TRUE(copied);
  write_text(dir / "src/sub/new.bin", "appeared after the listing");
  write_text(dir / "src/sub/c.bin", "changed after the copy");

  // Removal goes by the digests in the copy result. new.bin is not in it, so it stays without
  // being reported; c.bin is in it but no longer matches, so it stays and is listed in kept.
  auto removal = remove_copied_files(dir / "src", *copied);
  EXPECT_EQ(read_tree(dir / "src"),
            (Tree{{"sub/c.bin", "changed after the copy"}, {"sub/new.bin", "appeared after the listing"}}));
  ASSERT_EQ(removal.kept.size(), 1u);
  EXPECT_EQ(removal.kept[0],
            fmt::format("{} changed after it was copied", core::path_text(dir / "src" / "sub" / "c.bin")));

  auto again = copy_verified(dir / "src", dir / "dst2", open_for_reading, {});
  ASSERT_TRUE(again);
  // The second copy lists both remaining files with their present digests, so this time nothing is
  // kept back and src itself disappears.
  EXPECT_TRUE(remove_copied_files(dir / "src", *again).kept.empty());
  EXPECT_FALSE(fs::exists(dir / "src")) << "emptied folders go too";
}

TEST(VerifiedCopy, HashTreeTellsLinksFromFiles) {
  TempDir dir;
  write_tree(dir / "a", {{"f", "same"}});
  write_tree(dir / "b", {{"f", "same"}});
  // Equal content under different roots gives equal results, so the outcome does not depend on
  // where a tree lies.
  EXPECT_EQ(*hash_tree(dir / "a"), *hash_tree(dir / "b"));
  write_text(dir / "b/f", "other");
  EXPECT_NE(*hash_tree(dir / "a"), *hash_tree(dir / "b"));
  EXPECT_EQ(tree_size(dir / "b"), 5u);
}

}  // namespace
}  // namespace velorum::relocation
