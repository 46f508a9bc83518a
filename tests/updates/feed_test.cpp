// The release feed client: the release list reader and the newest stable
// release, SHA256SUMS, and the downloads against the stand-in service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/text.h"
#include "support/renderer_site.h"
#include "updates/feed.h"

namespace velorum::updates {
namespace {

using test::ReleaseStandIn;
using test::RendererSite;
using test::TempDir;

// Turns releases built as JSON values into the text the reader takes, so long or non-ASCII notes
// need no escaping by hand.
std::string list_of(const nlohmann::json& releases) { return releases.dump(); }

// The second argument of parse_release_list chooses the tag form: true reads "kz7gs-v1.2.1", false
// reads "v1.3.0". A tag of the other form is no error; the release stays in the list without a
// version, which is why all four are still counted.
TEST(ReleaseList, TagsGiveVersionsInTheirOwnRepositoryOnly) {
  const auto text = list_of(nlohmann::json::array({{{"tag_name", "kz7gs-v1.2.1"}},
                                                   {{"tag_name", "v1.3.0"}},
                                                   {{"tag_name", "kz7gs-v1.2"}},
                                                   {{"tag_name", "kz7gs-"}}}));
  auto renderer = parse_release_list(text, true);
  auto launcher = parse_release_list(text, false);
  ASSERT_TRUE(renderer && launcher);
  ASSERT_EQ(renderer->size(), 4u);
  EXPECT_EQ(renderer->at(0).version, (core::Version{1, 2, 1}));
  EXPECT_FALSE(renderer->at(1).version);
  // Two numbers are not enough for a version, even with the right prefix.
  EXPECT_FALSE(renderer->at(2).version);
  EXPECT_FALSE(renderer->at(3).version);
  EXPECT_FALSE(launcher->at(0).version);
  EXPECT_EQ(launcher->at(1).version, (core::Version{1, 3, 0}));
  EXPECT_FALSE(launcher->at(2).version);
}

// The first release has only its tag and shows the defaults. The second has a null body, which
// must not fail the list, and an asset with an extra size key.
TEST(ReleaseList, OptionalKeysTakeTheirDefaultsAndUnknownKeysAreIgnored) {
  auto releases = parse_release_list(
      R"([{"tag_name": "v1.0.0", "author": {"login": "x"}},
          {"tag_name": "v1.0.1", "body": null, "prerelease": true, "draft": true,
           "assets": [{"name": "SHA256SUMS", "browser_download_url": "https://example/s", "size": 3}]}])",
      false);
  ASSERT_TRUE(releases) << releases.error();
  EXPECT_TRUE(releases->at(0).assets.empty());
  EXPECT_EQ(releases->at(0).notes, "");
  EXPECT_FALSE(releases->at(0).prerelease);
  EXPECT_FALSE(releases->at(0).draft);
  EXPECT_TRUE(releases->at(1).prerelease);
  EXPECT_TRUE(releases->at(1).draft);
  // The asset keeps its name and address only; size is dropped.
  EXPECT_EQ(releases->at(1).assets, (std::vector<ApiAsset>{{"SHA256SUMS", "https://example/s"}}));
}

// Covers a missing tag, keys given twice, values of the wrong type, an asset without an address, a
// list that is not an array, text after the end and no text at all. In the first case a good
// release stands before the bad one, and still nothing is returned.
TEST(ReleaseList, ABadElementFailsTheWholeList) {
  const char* bad[] = {
      R"([{"tag_name": "v1.0.0"}, {"name": "no tag"}])",
      R"([{"tag_name": "v1.0.0", "tag_name": "v2.0.0"}])",
      R"([{"tag_name": 5}])",
      R"([{"tag_name": "v1.0.0", "prerelease": "yes"}])",
      R"([{"tag_name": "v1.0.0", "body": 3}])",
      R"([{"tag_name": "v1.0.0", "assets": {}}])",
      R"([{"tag_name": "v1.0.0", "assets": [{"name": "a"}]}])",
      R"([{"tag_name": "v1.0.0", "assets": [{"name": "a", "name": "b", "browser_download_url": "u"}]}])",
      R"({"tag_name": "v1.0.0"})",
      R"([{"tag_name": "v1.0.0"}] trailing)",
      "",
  };
  for (const char* text : bad) {
    auto parsed = parse_release_list(text, false);
    ASSERT_FALSE(parsed) << text;
    // The prefix names the step that failed, as it does for errors of fetch_releases.
    EXPECT_TRUE(parsed.error().starts_with("release list: ")) << parsed.error();
  }
}

// A list nested a million and a half levels deep is refused while it is read,
// at the depth limit, before it is built level by level; a list as deep as
// the limit still reads.
TEST(ReleaseList, NestingIsBoundedWhileParsing) {
  // Writes all the opening marks and then all the closing ones. With the object form the innermost
  // key has no value, so that text is not even valid JSON; the depth error expected below shows
  // that reading stopped long before the middle.
  auto nested = [](std::size_t levels, std::string_view open, std::string_view close) {
    std::string text;
    // The exact final length, 9,000,000 bytes for the object form at a million and a half levels,
    // so the text is not moved while it grows.
    text.reserve(levels * (open.size() + close.size()));
    for (std::size_t i = 0; i < levels; ++i) text += open;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // The first two are far too deep, as arrays and as objects. The third is only one level over the
  // limit, because one more list is wrapped around kJsonMaxDepth of them.
  for (const auto& deep : {nested(1'500'000, "[", "]"), nested(1'500'000, R"({"a":)", "}"),
                           "[" + nested(core::kJsonMaxDepth, "[", "]") + "]"}) {
    auto parsed = parse_release_list(deep, false);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "release list: nested deeper than 64 levels");
  }
  // The list, a release and its extra key hold the rest of the levels.
  auto limit = parse_release_list(
      R"([{"tag_name": "v1.0.0", "extra": )" + nested(core::kJsonMaxDepth - 2, "[", "]") + "}]", false);
  // The outer list and the release take two levels and the extra value takes the limit less two,
  // so this text is exactly at the limit. An unknown key is ignored, but its depth still counts.
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->size(), 1u);
}

// The limit counts characters and not bytes, which only text outside ASCII can show.
TEST(ReleaseList, NotesKeepTheFirst6000CharactersNeverCuttingOne) {
  std::string ascii(7000, 'n');
  std::string wide;
  // Each é is two bytes in UTF-8, so 6500 of them are 13,000 bytes. The first 6000 characters are
  // 12,000 bytes; a cut at 6000 bytes would keep only half of them.
  for (int i = 0; i < 6500; ++i) wide += "é";
  auto releases = parse_release_list(list_of(nlohmann::json::array({{{"tag_name", "v1.0.0"}, {"body", ascii}},
                                                                    {{"tag_name", "v1.0.1"}, {"body", wide}}})),
                                     false);
  ASSERT_TRUE(releases);
  EXPECT_EQ(releases->at(0).notes, std::string(6000, 'n'));
  EXPECT_EQ(releases->at(1).notes.size(), 12000u);
  EXPECT_EQ(releases->at(1).notes, wide.substr(0, 12000));
}

// 1.4.0 is a draft and 1.3.0 a prerelease, so both drop out although they are higher. The two
// releases of 1.2.1 remain, and the one later in the list wins.
TEST(LatestStableRelease, PicksTheHighestQualifyingVersionAndTheLaterOfEquals) {
  auto releases = parse_release_list(R"([
      {"tag_name": "kz7gs-v1.2.0"},
      {"tag_name": "kz7gs-v1.2.1", "body": "first"},
      {"tag_name": "kz7gs-v1.3.0", "prerelease": true},
      {"tag_name": "kz7gs-v1.4.0", "draft": true},
      {"tag_name": "kz7gs-v1.2.1", "body": "second"},
      {"tag_name": "something-else"}])",
                                     true);
  ASSERT_TRUE(releases);
  // The version given is the lowest one accepted, and it is itself accepted: 1.2.1 is found with a
  // floor of 1.2.1. The notes tell the two equal versions apart.
  const Release* best = latest_stable_release(*releases, {1, 2, 1});
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->notes, "second");
  // A floor just above the highest stable release leaves nothing, and so does an empty list; both
  // give null and not an error.
  EXPECT_EQ(latest_stable_release(*releases, {1, 2, 2}), nullptr);
  EXPECT_EQ(latest_stable_release({}, {0, 0, 0}), nullptr);
}

TEST(Assets, NamesAndLookUp) {
  // The launcher's file has the .exe ending and no system tag on Windows; elsewhere the tag is the
  // end of the name. The renderer's file below has the tag on every system.
  EXPECT_EQ(asset_name(false, {1, 3, 0}), platform::os_file_tag() == "windows"
                                              ? std::string("Velorum-Setup-1.3.0.exe")
                                              : "Velorum-Setup-1.3.0-" + std::string(platform::os_file_tag()));
  EXPECT_EQ(asset_name(true, {1, 2, 1}), "kz7-gs-1.2.1-" + std::string(platform::os_file_tag()) + "-x64.zip");
  // Two assets share a name and a third differs only in case. The look-up takes the first exact
  // match, so "a.zip" gives u1 and never u3, and "a.ZIP" gives none.
  Release release{"v1", "", {{"a.zip", "u1"}, {"A.zip", "u2"}, {"a.zip", "u3"}}, std::nullopt};
  ASSERT_NE(find_asset(release, "a.zip"), nullptr);
  EXPECT_EQ(find_asset(release, "a.zip")->browser_download_url, "u1");
  EXPECT_EQ(find_asset(release, "A.zip")->browser_download_url, "u2");
  EXPECT_EQ(find_asset(release, "a.ZIP"), nullptr);
}

// Lines that do not fit are skipped without failing the whole text, so one bad line does not hide
// the digests of other files.
TEST(Sha256Sums, LinesGiveLowerCaseDigestsByExactName) {
  const std::string upper(64, 'A');
  const std::string lower(64, 'a');
  // In order: a star before the name with a Windows line end, a digest one digit short, one name
  // given twice, a line without a space, a digest with a letter that is not hexadecimal, a name of
  // blanks only, and a last line without a line end.
  const std::string text = upper + " *kz7-gs-1.2.1-windows-x64.zip\r\n" + std::string(63, 'b') + " short.zip\n" +
                           std::string(64, 'c') + "  replaced.zip\n" + std::string(64, 'd') + " replaced.zip  \n" +
                           "no-space-here\n" + std::string(64, 'g') + " not-hex.zip\n" + std::string(64, 'e') +
                           "    \n" + std::string(64, 'f') + " last.zip";
  const auto table = sha256sums_digest(text);
  // Eight lines leave three names: the four malformed ones are skipped, and the two for
  // replaced.zip share one entry.
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("kz7-gs-1.2.1-windows-x64.zip"), lower);
  // The later line wins, and the blanks after its name are not part of the name.
  EXPECT_EQ(table.at("replaced.zip"), std::string(64, 'd'));
  EXPECT_EQ(table.at("last.zip"), std::string(64, 'f'));
  EXPECT_EQ(sha256sums_digest(upper + " a.zip\n"), sha256sums_digest(upper + " a.zip\r\n"));

  EXPECT_TRUE(check_sha256sums("last.zip", std::string(64, 'f'), text));
  // A file that is not listed and a file with another digest both fail, each with its own message.
  EXPECT_EQ(check_sha256sums("other.zip", lower, text).error(), "SHA256SUMS has no line for other.zip");
  EXPECT_EQ(check_sha256sums("last.zip", lower, text).error(),
            "last.zip does not match its SHA-256 (corrupt or changed download)");
}

TEST(Downloads, AnnouncedTotals) {
  EXPECT_EQ(announced_total("1234"), 1234u);
  EXPECT_EQ(announced_total("+5"), 5u);
  // The largest 64-bit number still reads; one more, in the list below, gives no total instead of
  // wrapping round to 0.
  EXPECT_EQ(announced_total("18446744073709551615"), UINT64_MAX);
  // The whole text must be a number: a sign alone, a blank in front, a control character behind or
  // a hexadecimal prefix all give no total.
  for (const char* text : {"", "+", "-1", "12a", "18446744073709551616", " 5", "5\x7f", "0x10"}) {
    EXPECT_FALSE(announced_total(text)) << text;
  }
}

// Gives each test its own folder and its own service. dir_ must stay declared before server_:
// members are built in that order and server_ is given a path inside dir_. On the way out the
// service goes first and its folder after it.
class FeedOverLoopback : public ::testing::Test {
 protected:
  FeedOverLoopback() : server_(dir_ / "site") {}
  // Ten seconds for each download, with the usual size limit unless a test sets a smaller one.
  DownloadLimits quick(std::uint64_t bytes = kDownloadLimit) const { return {std::chrono::seconds(10), bytes}; }
  TempDir dir_;
  ReleaseStandIn server_;
};

TEST_F(FeedOverLoopback, TheReleaseListIsAskedWithTheFeedsHeadersAndLimit) {
  RendererSite site(server_);
  site.publish({1, 2, 1}, "package");
  auto text = fetch_releases(site.feed());
  ASSERT_TRUE(text) << text.error();
  auto releases = parse_release_list(*text, true);
  ASSERT_TRUE(releases) << releases.error();
  EXPECT_EQ(releases->at(0).assets.at(0).browser_download_url,
            server_.url("/assets/kz7gs-v1.2.1/" + asset_name(true, {1, 2, 1})));
  platform::HttpRequest request;
  request.url = server_.url("/requests");
  // The service answers /requests with the requests it has seen. The first entry is the one made
  // by fetch_releases above.
  const auto seen = nlohmann::json::parse(*platform::http_fetch(request)).at(0);
  EXPECT_EQ(seen["path"], "/repos/quillon/velorum-gs/releases");
  EXPECT_EQ(seen["user_agent"], "Velorum-launcher");
  EXPECT_EQ(seen["accept"], "application/vnd.github+json");

  // Blanks are not a release list, yet this fetch succeeds: fetch_releases checks the size and
  // leaves the reading to parse_release_list. Exactly the limit passes, and one byte more fails.
  server_.put("repos/big/list/releases", std::string(kReleaseListLimit, ' '));
  EXPECT_TRUE(fetch_releases({"big/list", std::chrono::seconds(10), server_.base()}));
  server_.put("repos/big/list/releases", std::string(kReleaseListLimit + 1, ' '));
  auto over = fetch_releases({"big/list", std::chrono::seconds(10), server_.base()});
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().starts_with("release list: ")) << over.error();
}

TEST_F(FeedOverLoopback, AFailingReleaseListGivesTheClientsText) {
  // The byte FF never occurs in UTF-8, so the text is refused by fetch_releases before any JSON is
  // read.
  server_.put("repos/bad/utf8/releases", "[\xff]");
  const std::pair<ReleaseFeed, std::string> cases[] = {
      {{"no/such", std::chrono::seconds(10), server_.base()}, "HTTP status 404"},
      {{"x/y", std::chrono::seconds(10), server_.url("/status/500")}, "HTTP status 500"},
      {{"bad/utf8", std::chrono::seconds(10), server_.base()}, "not UTF-8"},
      {{"x/y", std::chrono::milliseconds(700), server_.url("/stall/3000")}, ""},
  };
  for (const auto& [feed, part] : cases) {
    // x/y has a good list at the plain address, so its failures come from the status and stall
    // paths put in front of it. The stall of 3000 ms is well over the limit of 700 ms.
    server_.put("repos/x/y/releases", "[]");
    auto text = fetch_releases(feed);
    ASSERT_FALSE(text) << feed.api_base;
    EXPECT_TRUE(text.error().starts_with("release list: ")) << text.error();
    EXPECT_NE(text.error().find(part), std::string::npos) << text.error();
  }
}

TEST_F(FeedOverLoopback, DownloadsIntoMemoryReportProgressWithTheAnnouncedTotal) {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
  auto progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) { reports.emplace_back(done, total); };
  auto bytes = http_download(server_.url("/bytes/600000"), progress, quick());
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 600000u);
  ASSERT_FALSE(reports.empty());
  // The last report has to carry the full size, or a progress bar would stop short of the end.
  EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::optional<std::uint64_t>>{600000, 600000}));
  // Neighbouring reports are at most 256 KiB apart. The numbers are unsigned, so a count that went
  // down would wrap to a huge difference and fail here too.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i].first - reports[i - 1].first, 262144u);

  reports.clear();
  // A chunked answer has no length header, so progress is still reported but without a total.
  ASSERT_TRUE(http_download(server_.url("/chunked/bytes/1000"), progress, quick()));
  ASSERT_FALSE(reports.empty());
  EXPECT_FALSE(reports.back().second);

  // The callback only appends, so the reports of the download before must be cleared first.
  reports.clear();
  auto empty = http_download(server_.url("/bytes/0"), progress, quick());
  ASSERT_TRUE(empty);
  // No bytes, no report: a caller cannot count on the callback being called at all.
  EXPECT_TRUE(reports.empty());

  // Redirects are followed, and the progress callback may be left out.
  ASSERT_TRUE(http_download(server_.url("/redirect/bytes/10"), {}, quick()));
}

// The size limit is tried with and without an announced length. In the chunked case only the bytes
// that arrive can show that 1001 is over 1000.
TEST_F(FeedOverLoopback, DownloadFailuresSayDownload) {
  const std::pair<std::string, DownloadLimits> cases[] = {
      {"/status/404/bytes/10", quick()},
      {"/cut/bytes/100000", quick()},
      {"/bytes/1001", quick(1000)},
      {"/chunked/bytes/1001", quick(1000)},
      {"/stall/3000/bytes/1000", {std::chrono::milliseconds(700), kDownloadLimit}},
  };
  for (const auto& [path, limits] : cases) {
    auto bytes = http_download(server_.url(path), {}, limits);
    ASSERT_FALSE(bytes) << path;
    EXPECT_TRUE(bytes.error().starts_with("download: ")) << bytes.error();
  }
  // Exactly 1000 bytes pass under the same limit, so it is the one extra byte that fails above.
  EXPECT_TRUE(http_download(server_.url("/bytes/1000"), {}, quick(1000)));
}

TEST_F(FeedOverLoopback, ADownloadIntoAFileGivesItsDigestAndKeepsTheLimit) {
  const auto file = dir_ / "setup.exe";
  auto digest = download_verified(server_.url("/bytes/200000"), file, 200000, quick());
  ASSERT_TRUE(digest) << digest.error();
  // The returned digest is compared with one taken from the file on disk, so it must describe what
  // was really written.
  EXPECT_EQ(*digest, core::sha256_hex(test::read_text(file)).value());
  EXPECT_EQ(std::filesystem::file_size(file), 200000u);

  // One byte more than the third argument allows; the general limit in quick() is not what stops
  // it.
  auto over = download_verified(server_.url("/bytes/200001"), dir_ / "over.exe", 200000, quick());
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().starts_with("download: ")) << over.error();

  // The file is made new: an existing one is never written over or through.
  auto again = download_verified(server_.url("/bytes/10"), file, 10, quick());
  ASSERT_FALSE(again);
  // Errors of the file begin with its path and errors of the transfer with "download: ", so the
  // prefix shows which side failed.
  EXPECT_TRUE(again.error().starts_with(core::path_text(file) + ": ")) << again.error();
  // The old 200,000 bytes are still there, not the 10 of the second download.
  EXPECT_EQ(std::filesystem::file_size(file), 200000u);

  // The folder does not exist, but the status 404 is what gets reported: the answer is checked
  // before the file is made. With a good answer, below, the same path gives the file error.
  const auto elsewhere = dir_ / "missing" / "setup.exe";
  auto refused = download_verified(server_.url("/status/404/x"), elsewhere, 10, quick());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("download: ")) << refused.error();

  auto no_folder = download_verified(server_.url("/bytes/10"), elsewhere, 10, quick());
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with(core::path_text(elsewhere) + ": ")) << no_folder.error();
}

}  // namespace
}  // namespace velorum::updates
