// The renderer install against the stand-in release service, the unpack of
// packages, and the renderer folder's reading rules.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/text.h"
#include "platform/process_info.h"
#include "support/planted_link.h"
#include "support/renderer_site.h"
#include "support/tree_digest.h"
#include "updates/renderer.h"

namespace velorum::updates {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::read_text;
using test::ReleaseStandIn;
using test::RendererSite;
using test::TempDir;
using test::write_text;

// The name depends on the platform, so the tests build paths, packages and expected error texts
// from it instead of writing it out.
const std::string kProgram = renderer_program_name();

// A renderer folder holding an installed version, as an install leaves it.
void put_version(const fs::path& folder, core::Version version, std::string_view program = "old program") {
  // The folder is named by the bare version, such as "1.2.1", without a "v".
  const fs::path dir = folder / core::version_text(version);
  write_text(dir / kProgram, program);
  // The recorded digest is that of the program just written. Without a matching record the folder
  // would not count as an installed version.
  write_text(dir / "sha256.txt", core::sha256_hex(program).value() + "\n");
}
// The text is written as given, with no newline added, so that a test can also store spaces, a "v"
// or a broken version.
void put_current(const fs::path& folder, std::string_view text) { write_text(folder / "current.txt", text); }

// Sorted because a directory is listed in no fixed order, while the tests compare whole lists. The
// folder must exist, or the iterator throws.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RendererInstall : public ::testing::Test {
 protected:
  RendererInstall() : server_(dir_ / "site"), site_(server_) {}

  std::expected<InstalledRenderer, std::string> install() {
    // Each install starts a fresh list of steps, so a test that installs twice sees only the steps
    // of the second run.
    kinds_.clear();
    return install_latest_renderer(site_.source(), folder_, [this](const core::Progress& p) {
      // Steps by name, a run of byte counts as one "bytes".
      const std::string kind = is_byte_count(p) ? "bytes" : std::string(p.phase);
      // A byte count is added only when the step before it was something else. Listing,
      // downloading, three byte counts and installing become "listing", "downloading", "bytes",
      // "installing", however many pieces the download came in.
      if (kinds_.empty() || kind != "bytes" || kinds_.back() != "bytes") kinds_.push_back(kind);
      // Overwritten by each count, so after an install it holds the final one.
      if (is_byte_count(p)) last_bytes_ = p;
    });
  }
  // The renderer folder is untouched apart from what the case allows.
  void expect_previous_in_use(core::Version version) {
    auto installed = installed_renderer(folder_);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->version, version);
    for (const auto& name : names_in(folder_)) EXPECT_FALSE(name.starts_with(".staging-")) << name;
  }

  TempDir dir_;
  ReleaseStandIn server_;
  RendererSite site_;
  // Not created here: an install into an empty place has to make the folder and its parents
  // itself. A test may point it elsewhere before it calls install().
  fs::path folder_ = dir_ / "data" / "gs";
  std::vector<std::string> kinds_;
  core::Progress last_bytes_;
};

TEST_F(RendererInstall, InstallsTheNewestStableReleaseWithItsDigests) {
  const std::string package = test::renderer_package("the program");
  site_.publish({1, 2, 1}, test::renderer_package("older"));
  site_.publish({1, 2, 5}, package);
  // The highest version of the three, but not marked as stable. It has no files either, so picking
  // it would end in an error.
  site_.add({"kz7gs-v1.3.0", true, false, {}, ""});

  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->version, (core::Version{1, 2, 5}));
  EXPECT_EQ(installed->program, folder_ / "1.2.5" / kProgram);
  EXPECT_EQ(installed->sha256, core::sha256_hex("the program").value());
  EXPECT_EQ(kinds_, (std::vector<std::string>{"listing", "downloading", "bytes", "installing"}));
  // The last count must reach the full package size, and the total must be known, or a progress
  // bar would stop short.
  EXPECT_EQ(last_bytes_.done, package.size());
  EXPECT_EQ(last_bytes_.total, package.size());

  EXPECT_EQ(read_text(folder_ / "current.txt"), "1.2.5\n");
  EXPECT_EQ(read_text(folder_ / "1.2.5" / "sha256.txt"), core::sha256_hex("the program").value() + "\n");
  EXPECT_EQ(read_text(folder_ / "1.2.5" / "shaders" / "a.bin"), "shader bytes");
  // The complete list shows that neither the staging folder nor the downloaded package is left
  // behind.
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"1.2.5", "current.txt"}));
  // Only here does the right to run the program depend on a file permission that the unpack has to
  // provide.
  if (platform::os_file_tag() == "linux") {
    EXPECT_NE(fs::status(installed->program).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
  // What the install returns must equal what a later start reads from disk: the same version,
  // program path and digest.
  EXPECT_EQ(installed_renderer(folder_), *installed);
  EXPECT_FALSE(renderer_needs_install(folder_));
}

TEST_F(RendererInstall, TheInstalledNewestVersionIsKeptWithoutADownload) {
  site_.publish({1, 2, 1}, test::renderer_package());
  ASSERT_TRUE(install());
  // Looking at the requests is itself a request, which the next look will count. That is why the
  // second look finds two more and not one.
  const auto before = site_.requested_paths().size();
  auto again = install();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(kinds_, (std::vector<std::string>{"listing"}));
  const auto paths = site_.requested_paths();
  // The list, then this look at the requests: no asset.
  EXPECT_EQ(paths.size(), before + 2);
  // The first request after the earlier look is the release list. Since only the second look
  // follows it, the package was not fetched again.
  EXPECT_EQ(paths[before], "/repos/quillon/velorum-gs/releases");
}

// The newest stable release decides, not the higher number: 1.3.0 is installed, the service offers
// 1.2.5, and the install goes down to it. The 1.3.0 folder stays because it was the version in use
// before the switch.
TEST_F(RendererInstall, ANewerInstalledVersionIsReplacedByTheNewestStableRelease) {
  put_version(folder_, {1, 3, 0});
  put_current(folder_, "1.3.0\n");
  site_.publish({1, 2, 5}, test::renderer_package("1.2.5 program"));
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->version, (core::Version{1, 2, 5}));
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"1.2.5", "1.3.0", "current.txt"}));
}

TEST_F(RendererInstall, ASwitchPrunesOlderVersionsButKeepsThePreviousOne) {
  put_version(folder_, {1, 2, 0});
  put_version(folder_, {1, 2, 1});
  put_version(folder_, {1, 1, 0});
  // put_version writes only bare version names, so the folder is renamed to show that one with a
  // leading "v" also counts as a version and is pruned.
  fs::rename(folder_ / "1.1.0", folder_ / "v1.1.0");
  // A name that is not a version is left alone, whatever the folder holds.
  write_text(folder_ / "notes" / "readme.txt", "kept");
  put_current(folder_, "1.2.1\n");
  site_.publish({1, 2, 5}, test::renderer_package());
  ASSERT_TRUE(install());
  // Kept are 1.2.5 as the new version and 1.2.1 because current.txt named it before the switch.
  // 1.2.0 and v1.1.0 are neither and go.
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"1.2.1", "1.2.5", "current.txt", "notes"}));
}

// The install removes its staging folder, a pruned version and what a stopped
// prune left under ".removing-": a link planted at any of these names, or
// inside such a folder, goes itself and the player's folder it points at keeps
// every file. Under Wine such a link cannot be removed: it stays, the target
// whole all the same, and a staging name it blocks ends the install.
TEST_F(RendererInstall, ALinkAtOrInAFolderItRemovesGoesItselfAndItsTargetStaysWhole) {
  site_.publish({1, 2, 5}, test::renderer_package());
  const fs::path player = dir_ / "player";
  test::fill_player_folder(player);
  // Taken once, before any link is planted. Each round compares against this same state, so damage
  // done in one round cannot become the accepted state of the next.
  const auto before = test::tree_digest(player);
  for (const auto kind : test::link_kinds()) {
    // One name for each kind of removal: the staging folder of the version being installed, an
    // older version that the switch prunes, and a leftover of an earlier prune.
    for (const std::string_view name : {".staging-1.2.5", "1.2.0", ".removing-1.1.0"}) {
      for (const bool in_folder : {false, true}) {
        SCOPED_TRACE(fmt::format("a {} {} {}", test::link_kind_name(kind), in_folder ? "in" : "at", name));
        // Each round starts from a new renderer folder with 1.2.1 in use, so nothing from the
        // round before can influence it.
        test::remove_tree(folder_);
        put_version(folder_, {1, 2, 1});
        put_current(folder_, "1.2.1\n");
        // Either the link takes the place of the folder itself, or it sits two levels down in a
        // real folder, where only a removal that goes through the contents meets it.
        const fs::path link = in_folder ? folder_ / name / "shaders" / "planted" : folder_ / name;
        if (in_folder) write_text(folder_ / name / kProgram, "old or half-unpacked program");
        fs::create_directories(link.parent_path());
        test::PlantedLinks links(dir_.path());
        ASSERT_TRUE(links.plant(link, player, kind));

        const auto installed = install();
        // Compared before the result of the install is looked at, because the player's files must
        // be whole even where the install fails.
        EXPECT_EQ(test::tree_difference(before, test::tree_digest(player)), "");
        if (test::folder_links_removable()) {
          ASSERT_TRUE(installed) << installed.error();
          // The list holds neither the link nor the folder it was in, so the removal was finished
          // and not merely skipped.
          EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"1.2.1", "1.2.5", "current.txt"}));
        }
      }
    }
  }
}

// Each case breaks one step of the install, from choosing the release to opening the package.
// After each one 1.2.1 must still be usable, because current.txt is changed only once the new
// version is complete.
TEST_F(RendererInstall, EveryFailureBeforeTheSwitchLeavesThePreviousRendererInUse) {
  put_version(folder_, {1, 2, 1});
  put_current(folder_, "1.2.1\n");
  const std::string package = test::renderer_package("new program");
  const std::string name = asset_name(true, {1, 2, 5});
  struct Case {
    std::string what;
    RendererSite::Release release;
    std::string error;
  };
  // A correct line for the real package. The cases about the download use it, so that only the
  // transfer can be the cause of their failure.
  const std::string good_sums = test::sums_line(package, name);
  const Case cases[] = {
      {"no release at or above the minimum",
       {"kz7gs-v1.2.0", false, false, {}, ""},
       "no stable release of quillon/velorum-gs at or above 1.2.1"},
      {"no SHA256SUMS",
       {"kz7gs-v1.2.5", false, false, {{name, package}}, ""},
       "release kz7gs-v1.2.5 on GitHub has no file SHA256SUMS"},
      {"no package",
       {"kz7gs-v1.2.5", false, false, {{"SHA256SUMS", good_sums}}, ""},
       "release kz7gs-v1.2.5 on GitHub has no file " + name},
      {"no line for the package",
       {"kz7gs-v1.2.5", false, false, {{name, package}, {"SHA256SUMS", test::sums_line(package, "other.zip")}}, ""},
       "SHA256SUMS has no line for " + name},
      {"a wrong digest",
       {"kz7gs-v1.2.5", false, false, {{name, package}, {"SHA256SUMS", test::sums_line("else", name)}}, ""},
       name + " does not match its SHA-256 (corrupt or changed download)"},
      {"a cut download",
       {"kz7gs-v1.2.5", false, false, {{name, package}, {"SHA256SUMS", good_sums}}, "/cut"},
       "download: "},
      {"a missing asset file",
       {"kz7gs-v1.2.5", false, false, {{name, package}, {"SHA256SUMS", good_sums}}, "/status/404"},
       "download: "},
      {"not a zip",
       {"kz7gs-v1.2.5", false, false, {{name, "not a zip"}, {"SHA256SUMS", test::sums_line("not a zip", name)}}, ""},
       "package is not a zip: "},
  };
  for (const auto& c : cases) {
    // Leaves the case's release as the only one. Otherwise the good or broken release of an
    // earlier case could be picked instead.
    site_.releases().clear();
    site_.add(c.release);
    auto installed = install();
    ASSERT_FALSE(installed) << c.what;
    // Only the start is compared: after "download: " and "package is not a zip: " comes a reason
    // from the layer below, whose wording is not fixed here.
    EXPECT_TRUE(installed.error().starts_with(c.error)) << c.what << ": " << installed.error();
    expect_previous_in_use({1, 2, 1});
    EXPECT_EQ(read_text(folder_ / "current.txt"), "1.2.1\n") << c.what;
  }
}

TEST_F(RendererInstall, AFailingReleaseListEndsTheInstall) {
  auto feed = site_.feed();
  // Only this copy of the feed points at the failing address. The call to install() further down
  // still uses the site's own source and reaches the list written for it.
  feed.api_base = server_.url("/status/500");
  auto installed = install_latest_renderer(release_source(feed), folder_, {});
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("release list: ")) << installed.error();
  // Readable JSON, but an object where a list of releases belongs. It must give the same kind of
  // error as a list that could not be fetched.
  server_.put("repos/quillon/velorum-gs/releases", "{}");
  auto bad = install();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("release list: ")) << bad.error();
}

TEST_F(RendererInstall, APackageOverTheLimitIsRefused) {
  const std::string name = asset_name(true, {1, 2, 5});
  ReleaseSource source = site_.source();
  site_.add({"kz7gs-v1.2.5", false, false, {{name, "x"}, {"SHA256SUMS", test::sums_line("x", name)}}, ""});
  // Takes the place of the real download and returns one byte more than the limit. SHA256SUMS
  // holds the digest of "x", so an install that compared digests before sizes would report a
  // mismatch instead of the limit.
  source.download_with_progress = [](const std::string&, const DownloadProgress&) {
    return std::expected<std::string, std::string>(std::string(kPackageLimit + 1, 'x'));
  };
  auto installed = install_latest_renderer(source, folder_, {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), name + " is larger than the limit");
}

TEST_F(RendererInstall, FileSystemFailuresNameThePlace) {
  site_.publish({1, 2, 5}, test::renderer_package());
  // A plain file has the folder's name, so the folder cannot be created and the error must name
  // that path.
  write_text(folder_, "a file where the renderer folder belongs");
  auto blocked = install();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with(core::path_text(folder_) + ": ")) << blocked.error();

  fs::remove(folder_);
  // A folder that is not empty stands where current.txt belongs, and a file cannot be renamed over
  // it. Everything before the switch still works, so the failure comes at the last step.
  fs::create_directories(folder_ / "current.txt" / "in the way");
  auto switched = install();
  ASSERT_FALSE(switched);
  EXPECT_TRUE(switched.error().starts_with(core::path_text(folder_ / "current.txt") + ": ")) << switched.error();
  // The new version folder is in place; current.txt still names nothing.
  EXPECT_TRUE(fs::exists(folder_ / "1.2.5" / kProgram));
  // The finished version folder alone does not make a renderer installed. Without a readable
  // current.txt there is none.
  EXPECT_FALSE(installed_renderer(folder_));
}

TEST_F(RendererInstall, TheDeleteGuardStopsAnInstallInAPlayerFolder) {
  site_.publish({1, 2, 5}, test::renderer_package());
  // Changed before the install starts. The path runs through a saves folder, which the guard
  // recognises by its place, as nothing exists there yet.
  folder_ = dir_ / "Trackfire" / "Saves" / "gs";
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("refused: ")) << installed.error();
  // The refusal comes before anything is created, not while cleaning up afterwards.
  EXPECT_FALSE(fs::exists(folder_ / ".staging-1.2.5"));
}

// Calls the unpack directly with a package held in memory, so no release list, download or
// SHA256SUMS file takes part. The version is fixed at 1.2.5.
class Unpack : public ::testing::Test {
 protected:
  // An empty digest table means that the program is not compared with anything, and the default
  // limits are those of a real install.
  std::expected<InstalledRenderer, std::string> unpack(const std::string& package, const DigestTable& digests = {},
                                                       const UnpackLimits& limits = {}) {
    // The staging folder lies beside the version folder, under the same parent. After a successful
    // unpack only the version folder is left.
    return unpack_renderer_package(package, folder_ / ".staging-1.2.5", folder_, {1, 2, 5}, digests, limits);
  }
  TempDir dir_;
  fs::path folder_ = dir_ / "gs";
};

// All entries share the folder "kz7-gs-1.2.5", which is left out of the unpacked paths: the
// program lands directly in the version folder and "shaders" keeps its place beside it.
TEST_F(Unpack, AOneFolderPackageLosesItsTopFolder) {
  auto installed = unpack(test::renderer_package("p", "kz7-gs-1.2.5"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(folder_ / "1.2.5" / kProgram), "p");
  EXPECT_EQ(read_text(folder_ / "1.2.5" / "shaders" / "a.bin"), "shader bytes");
  EXPECT_FALSE(fs::exists(folder_ / ".staging-1.2.5"));
}

TEST_F(Unpack, PackagesWithoutOneTopFolderUnpackUnchanged) {
  // The program is at the top next to "docs", so there is no common folder to leave out and "docs"
  // keeps its name.
  auto top_level = unpack(make_zip({{"docs/readme.txt", "r"}, {kProgram, "p"}}));
  ASSERT_TRUE(top_level) << top_level.error();
  EXPECT_EQ(read_text(folder_ / "1.2.5" / "docs" / "readme.txt"), "r");

  // In the first package "a" and "b" share no top folder, so the program stays inside "a". In the
  // second at most one level is left out, which still leaves the program inside "b". Neither has
  // it at the top, where it is required.
  for (const auto& items : std::vector<std::vector<test::ZipItem>>{
           {{"a/" + kProgram, "p"}, {"b/x.txt", "x"}},
           {{"a/b/" + kProgram, "p"}},
       }) {
    auto missing = unpack(make_zip(items));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the package has no " + kProgram);
  }
}

TEST_F(Unpack, UnsafeNamesAndLinksAreRefused) {
  for (const std::string& name :
       std::vector<std::string>{"../evil.dll", "..\\evil.dll", "C:\\x", "c:x", "/x", "\\x", "a/../../x"}) {
    // The program beside the bad entry is in order, so the refusal can only come from the name.
    // The error repeats the name as the package wrote it, with its own slashes.
    auto refused = unpack(make_zip({{kProgram, "p"}, {name, "bad"}}));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "unsafe path in package: " + name);
    EXPECT_FALSE(fs::exists(dir_ / "evil.dll"));
  }
  // The entry is a symbolic link with the harmless name "lib". It is refused for being a link,
  // with the same text as a bad path.
  auto link = unpack(make_zip({{kProgram, "p"}, {"lib", "/etc/passwd", true}}));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "unsafe path in package: lib");

  // Dots are allowed as long as the path never leaves the package: "a\..\b" goes into "a" and back
  // and gives "b", and "./c/./d" gives "c/d". Backslashes separate folders just as slashes do.
  auto climbed_back = unpack(make_zip({{kProgram, "p"}, {"a\\..\\b", "b"}, {"./c/./d", "d"}}));
  ASSERT_TRUE(climbed_back) << climbed_back.error();
  EXPECT_EQ(read_text(folder_ / "1.2.5" / "b"), "b");
  EXPECT_EQ(read_text(folder_ / "1.2.5" / "c" / "d"), "d");
}

TEST_F(Unpack, TheProgramIsCheckedAgainstItsSumsLineWhenThereIsOne) {
  const auto package = test::renderer_package("p");
  // The package itself is sound, and only the table expects another program. The version folder
  // must not appear, since the comparison comes before the move out of staging.
  auto wrong = unpack(package, {{kProgram, core::sha256_hex("other").value()}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), kProgram + " does not match SHA256SUMS");
  EXPECT_FALSE(fs::exists(folder_ / "1.2.5"));
  EXPECT_TRUE(unpack(package, {{kProgram, core::sha256_hex("p").value()}}));
  // The table has no line for the program, so there is nothing to compare and the unpack succeeds.
  // It also unpacks over the 1.2.5 folder of the call before, so an existing version folder is no
  // obstacle.
  EXPECT_TRUE(unpack(package, {{"something else", core::sha256_hex("other").value()}}));
}

TEST_F(Unpack, ReaderFailuresEndTheUnpackWithTheReadersText) {
  // Stored without compression, so that the program's bytes stand in the archive as they are and
  // can be found and changed below.
  const auto stored = test::make_stored_zip({{kProgram, "program bytes"}});
  // Bit 0 of an entry's flags marks it as encrypted. The data stays plain, so the reader must
  // refuse on the flag alone.
  auto encrypted = unpack(test::patch_entries(stored, 1, std::nullopt));
  ASSERT_FALSE(encrypted);
  EXPECT_NE(encrypted.error().find("encrypt"), std::string::npos) << encrypted.error();

  auto unknown_method = unpack(test::patch_entries(stored, 0, 0x4242));
  ASSERT_FALSE(unknown_method);
  EXPECT_NE(unknown_method.error().find("not supported"), std::string::npos) << unknown_method.error();

  std::string corrupt = stored;
  // One letter changes and the length stays the same, so the sizes still agree and only the
  // checksum can show the damage.
  corrupt[corrupt.find("program bytes")] = 'P';
  auto bad_crc = unpack(corrupt);
  ASSERT_FALSE(bad_crc);
  // The messages come from the zip reader, so only a telling word is looked for and not the full
  // text.
  EXPECT_NE(bad_crc.error().find("CRC"), std::string::npos) << bad_crc.error();
}

// The declared sizes and the number of entries are checked before anything
// is written: a refused package leaves no staging folder at all.
TEST_F(Unpack, EntriesAndWholePackagesOverTheirLimitsFailBeforeAnythingIsWritten) {
  // Two files of 600 bytes make 1200 in all, and the folder "c/" counts as the third entry
  // although it has no bytes.
  const auto package = make_zip({{kProgram, std::string(600, 'p')}, {"b", std::string(600, 'b')}, {"c/", ""}});
  struct Case {
    UnpackLimits limits;
    std::string error;
  };
  // The limits are bytes for one entry, bytes for the whole package, and number of entries. Each
  // case is too tight in one of them: 600 is over 500, 1200 is over 1000, and 3 is over 2.
  const Case cases[] = {
      {{500, 10000, 3}, kProgram + " is larger than 500 bytes"},
      {{600, 1000, 3}, "the package unpacks to more than 1000 bytes"},
      {{600, 1200, 2}, "the package has more than 2 entries"},
  };
  for (const auto& c : cases) {
    auto refused = unpack(package, {}, c.limits);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_FALSE(fs::exists(folder_ / ".staging-1.2.5")) << c.error;
  }
  // The same package with limits that it meets exactly. A value equal to its limit is allowed.
  EXPECT_TRUE(unpack(package, {}, {600, 1200, 3}));
}

// A small package of very many (empty) entries is refused by its count,
// with the limits an install uses.
TEST_F(Unpack, APackageOfManyEmptyEntriesIsRefusedByItsCount) {
  std::vector<test::ZipItem> items{{kProgram, "p"}};
  // With the program this makes 10,001 entries, one over the limit. They are empty, so neither
  // size limit can be what refuses the package.
  for (int i = 0; i < 10'000; ++i) items.push_back({fmt::format("e/{}", i), ""});
  auto refused = unpack(make_zip(items));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the package has more than 10000 entries");
  EXPECT_FALSE(fs::exists(folder_ / ".staging-1.2.5"));
}

TEST(RendererFolder, CurrentTextAndVersionFoldersFollowTheirReadingRules) {
  TempDir dir;
  const fs::path folder = dir / "gs";
  put_version(folder, {1, 2, 1}, "program");
  // Line ends of either kind, spaces around the text and a leading "v" are all accepted and read
  // as 1.2.1.
  for (const char* text : {"1.2.1\r\n", "  1.2.1  ", "v1.2.1\n"}) {
    put_current(folder, text);
    EXPECT_EQ(read_current_version(folder), (core::Version{1, 2, 1})) << text;
    EXPECT_TRUE(installed_renderer(folder)) << text;
  }
  // Two numbers are not a version, so no renderer counts as installed although a sound 1.2.1
  // folder is there.
  put_current(folder, "1.2\n");
  EXPECT_FALSE(installed_renderer(folder));
  put_current(folder, "1.2.1\n");
  write_text(folder / "1.2.1" / "sha256.txt", core::ascii_lower(core::sha256_hex("program").value()) + "\n");
  EXPECT_TRUE(installed_renderer(folder));
  std::string upper = core::sha256_hex("program").value();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is right but in capitals. The comparison is exact, so a record in capitals counts
  // as a mismatch.
  write_text(folder / "1.2.1" / "sha256.txt", upper + "\n");
  EXPECT_FALSE(installed_renderer(folder));
  // installed_renderer only says that there is none. This call gives the reason for the same
  // folder.
  auto verified = verify_renderer_folder(folder / "1.2.1", {1, 2, 1});
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), kProgram + " does not match its recorded hash");

  fs::remove(folder / "1.2.1" / "sha256.txt");
  verified = verify_renderer_folder(folder / "1.2.1", {1, 2, 1});
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with(core::path_text(folder / "1.2.1" / "sha256.txt") + ": "))
      << verified.error();
  // Now both files are missing and the error names the program, so the program is read before its
  // recorded digest.
  fs::remove(folder / "1.2.1" / kProgram);
  verified = verify_renderer_folder(folder / "1.2.1", {1, 2, 1});
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with(core::path_text(folder / "1.2.1" / kProgram) + ": ")) << verified.error();
}

TEST(RendererFolder, AnInstallIsNeededBelowTheMinimumVersion) {
  // Versions are compared part by part from the left against the minimum 1.2.1: 1.1.9 is below it
  // despite its higher last number, and 2.0.0 is above it despite its zeros. The minimum itself
  // needs no install.
  const std::pair<core::Version, bool> cases[] = {
      {{1, 2, 0}, true},  {{1, 1, 9}, true},  {{0, 9, 9}, true},
      {{1, 2, 1}, false}, {{1, 3, 0}, false}, {{2, 0, 0}, false},
  };
  for (const auto& [version, needed] : cases) {
    // A new folder for each version, so that no other version is there to be found.
    TempDir dir;
    put_version(dir / "gs", version);
    put_current(dir / "gs", core::version_text(version) + "\n");
    EXPECT_EQ(renderer_needs_install(dir / "gs"), needed) << core::version_text(version);
  }
  TempDir empty;
  // The folder does not exist at all. That counts as needing an install and not as an error.
  EXPECT_TRUE(renderer_needs_install(empty / "gs"));
}

TEST(RendererFolder, AtomicWritesReplaceByRenameAndAskTheGuard) {
  TempDir dir;
  const fs::path target = dir / "gs" / "current.txt";
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(write_file_atomic(dir / "gs", target, "1.2.1\n"));
  EXPECT_EQ(read_text(target), "1.2.1\n");
  // The text is first written under this second name and then renamed, so none of it is left once
  // the write has succeeded.
  EXPECT_FALSE(fs::exists(dir / "gs" / "current.tmp"));
  // The target lies inside the folder given as the first argument and is refused all the same: the
  // guard has to agree to the path itself.
  auto refused = write_file_atomic(dir.path(), dir / "runtime" / "card.txt", "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("refused: ")) << refused.error();
}

TEST(PackagePaths, NamesResolveToComponents) {
  // Going into "a" and back cancels out, so only "b" is left.
  EXPECT_EQ(safe_entry_path("a\\..\\b"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(safe_entry_path("./x/./y/"), (std::vector<std::string>{"x", "y"}));
  // An empty name is not refused. It resolves to a path without components, which differs from the
  // empty result of the refused names below.
  EXPECT_EQ(safe_entry_path(""), (std::vector<std::string>{}));
  // The length is given because the text would otherwise end at the zero byte and be the valid
  // name "a".
  EXPECT_FALSE(safe_entry_path(std::string("a\0b", 3)));
  // There is no folder to go back from, so the path would leave the package.
  EXPECT_FALSE(safe_entry_path(".."));
  EXPECT_FALSE(safe_entry_path("D:/x"));
}

}  // namespace
}  // namespace velorum::updates
