// Update offers: which release of each stream is offered, the check of both
// streams against the stand-in release service, and skipped versions.
#include "updates/offers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/paths.h"
#include "platform/env.h"
#include "support/launcher_log.h"
#include "support/launcher_site.h"
#include "updates/install.h"

namespace velorum::updates {
namespace {

namespace fs = std::filesystem;
using core::Version;
using test::RendererSite;

// Builds a release as the service would list it. The version is read only when the tag starts with
// the prefix of the chosen stream, so release("kz7gs-v1.3.0", false) keeps the default version:
// its tag does not start with "v".
Release release(std::string tag, bool renderer, bool prerelease = false, bool draft = false) {
  Release r;
  r.tag = tag;
  r.notes = "notes of " + tag;
  r.prerelease = prerelease;
  r.draft = draft;
  const std::string_view prefix = renderer ? "kz7gs-v" : "v";
  // The prefix is cut off before parsing, seven characters for the renderer and one for the
  // launcher: "kz7gs-v1.2.1" is parsed as "1.2.1".
  if (tag.starts_with(prefix)) r.version = core::parse_version(std::string_view(tag).substr(prefix.size()));
  return r;
}

// Each case runs select_offer on a list built in memory, without any service. A case gives the tag
// it expects, and the rest of the expected offer is worked out from that tag.
TEST(SelectOffer, NewerStableReleasesAreOfferedOnce) {
  using L = ReleaseStream;
  struct Case {
    std::string name;
    ReleaseStream stream;
    // None means nothing is installed, so only the stream's minimum version can hold a release
    // back.
    std::optional<Version> installed;
    std::vector<Release> releases;
    std::optional<Version> skipped;
    std::optional<std::string> offered_tag;  // none: no offer
  };
  // Makes the tables readable: r marks a release of the renderer stream, !r one of the launcher
  // stream.
  const bool r = true;
  // The cases with nothing installed test the minimum apart from the comparison with an installed
  // version: v0.9.0 and kz7gs-v1.2.0 are turned down although there is nothing to be newer than,
  // while kz7gs-v1.2.1 is offered.
  const std::vector<Case> cases = {
      {"newer stable, newer prerelease skipped",
       L::Launcher,
       Version{1, 2, 5},
       {release("v1.2.6", !r), release("v1.3.0", !r, true)},
       std::nullopt,
       "v1.2.6"},
      {"the same version", L::Launcher, Version{1, 2, 5}, {release("v1.2.5", !r)}, std::nullopt, std::nullopt},
      {"an older version", L::Launcher, Version{1, 2, 5}, {release("v1.2.4", !r)}, std::nullopt, std::nullopt},
      {"only a prerelease is newer",
       L::Launcher,
       Version{1, 2, 5},
       {release("v1.2.5", !r), release("v1.4.0", !r, true)},
       std::nullopt,
       std::nullopt},
      {"a draft is never offered",
       L::Launcher,
       Version{1, 2, 5},
       {release("v1.9.0", !r, false, true)},
       std::nullopt,
       std::nullopt},
      {"below the launcher's minimum", L::Launcher, std::nullopt, {release("v0.9.0", !r)}, std::nullopt, std::nullopt},
      {"the skipped version", L::Launcher, Version{1, 2, 5}, {release("v1.2.6", !r)}, Version{1, 2, 6}, std::nullopt},
      {"a newer one than the skipped",
       L::Launcher,
       Version{1, 2, 5},
       {release("v1.2.6", !r), release("v1.2.7", !r)},
       Version{1, 2, 6},
       "v1.2.7"},
      {"a tag of the other stream",
       L::Launcher,
       Version{1, 2, 5},
       {release("kz7gs-v1.3.0", !r)},
       std::nullopt,
       std::nullopt},
      {"renderer at the newest",
       L::Renderer,
       Version{1, 2, 1},
       {release("kz7gs-v1.2.0", r), release("kz7gs-v1.2.1", r)},
       std::nullopt,
       std::nullopt},
      {"renderer newer",
       L::Renderer,
       Version{1, 2, 1},
       {release("kz7gs-v1.2.1", r), release("kz7gs-v1.3.0", r)},
       std::nullopt,
       "kz7gs-v1.3.0"},
      {"renderer below its minimum",
       L::Renderer,
       std::nullopt,
       {release("kz7gs-v1.2.0", r)},
       std::nullopt,
       std::nullopt},
      {"nothing installed", L::Renderer, std::nullopt, {release("kz7gs-v1.2.1", r)}, std::nullopt, "kz7gs-v1.2.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offer = select_offer(c.stream, c.installed, c.releases, c.skipped);
    // Asserted before the offer is read: past this line either both sides hold a value or both are
    // empty, and the empty cases are finished.
    ASSERT_EQ(offer.has_value(), c.offered_tag.has_value());
    if (!offer) continue;
    const bool renderer = c.stream == L::Renderer;
    // Cuts off the same prefix lengths as release() does, 7 or 1. The result is dereferenced
    // unchecked, so an expected tag in the table must hold a full version after its prefix.
    const auto version = *core::parse_version(std::string_view(*c.offered_tag).substr(renderer ? 7 : 1));
    // The whole offer is compared, so a wrong stream, installed version, notes text or package
    // name fails the case as well as a wrong version.
    EXPECT_EQ(*offer, (UpdateOffer{c.stream, c.installed, version, "notes of " + *c.offered_tag,
                                   asset_name(renderer, version)}));
  }
}

// Both entries carry version 1.2.6 and differ only in their notes. A search that kept the first of
// two equal versions would return "notes of v1.2.6" and fail here.
TEST(SelectOffer, OfTwoReleasesOfOneVersionTheLaterInTheListGivesTheNotes) {
  auto first = release("v1.2.6", false);
  auto second = release("v1.2.6", false);
  second.notes = "the later notes";
  const auto offer = select_offer(ReleaseStream::Launcher, Version{1, 2, 5}, {first, second}, std::nullopt);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->notes, "the later notes");
  EXPECT_EQ(offer->package, asset_name(false, {1, 2, 6}));
}

// The renderer offer has no installed version and is dropped, although it comes first in the list.
// The launcher offer passes through unchanged.
TEST(SelectOffer, OnlyOffersWithAnInstalledVersionReachThePage) {
  const UpdateOffer launcher{ReleaseStream::Launcher, Version{1, 2, 5}, {1, 2, 6}, "n", "Velorum-Setup-1.2.6.exe"};
  const UpdateOffer renderer{ReleaseStream::Renderer, std::nullopt, {1, 3, 0}, "", "kz7-gs.zip"};
  EXPECT_EQ(keep_installed_offers({renderer, launcher}), std::vector<UpdateOffer>{launcher});
}

// A version is taken with or without its leading "v", and a second skip for the same stream
// replaces the first: 1.2.7 takes the place of 1.2.6 rather than joining it.
TEST(SkipVersion, StoresOneVersionPerStreamAndNamesWhatIsWrong) {
  settings::Settings settings;
  ASSERT_TRUE(skip_version(settings, "launcher", "v1.2.6"));
  EXPECT_EQ(settings.skip_launcher, (Version{1, 2, 6}));
  ASSERT_TRUE(skip_version(settings, "launcher", "1.2.7"));
  EXPECT_EQ(settings.skip_launcher, (Version{1, 2, 7}));
  ASSERT_TRUE(skip_version(settings, "renderer", "1.3.0"));
  EXPECT_EQ(settings.skip_renderer, (Version{1, 3, 0}));

  // Taken after the three good calls, so that the end of the test can show that a refused call
  // changed neither stream's skipped version.
  const settings::Settings before = settings;
  const std::pair<std::pair<std::string, std::string>, std::string> failures[] = {
      {{"launcher", "1.2"}, "'1.2' is not a version"},
      {{"Launcher", "1.2.8"}, "unknown update stream 'Launcher'"},
      {{"Renderer", "x"}, "'x' is not a version"},  // the version is looked at first
      {{"", "1.2.8"}, "unknown update stream ''"},
  };
  for (const auto& [arguments, error] : failures) {
    auto skipped = skip_version(settings, arguments.first, arguments.second);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error(), error);
  }
  EXPECT_EQ(settings.skip_launcher, before.skip_launcher);
  EXPECT_EQ(settings.skip_renderer, before.skip_renderer);
}

// Both streams against the stand-in release service.
class UpdateCheckOverLoopback : public ::testing::Test {
 protected:
  // The service address must be in the environment before a test runs a check. The data folder
  // lies inside the temporary folder, so the installed renderer and the log belong to one test
  // alone.
  UpdateCheckOverLoopback() : server_(dir_ / "site"), launchers_(test::launcher_site(server_)), renderers_(server_) {
    platform::set_env("VELORUM_RELEASE_API", server_.base());
    dirs_.root = dir_ / "data";
  }
  // The environment belongs to the whole process, so the address is taken out again before other
  // tests run. This also clears an address that a test set itself.
  ~UpdateCheckOverLoopback() override { platform::unset_env("VELORUM_RELEASE_API"); }

  void install_renderer(Version version) {
    renderers_.publish(version, test::renderer_package());
    ASSERT_TRUE(install_renderer_from(renderers_.source(), dirs_, dir_ / "launcher", {}));
  }

  // The order of these members matters: the server is built on dir_, and both sites are built on
  // the server.
  test::TempDir dir_;
  test::ReleaseStandIn server_;
  RendererSite launchers_;
  RendererSite renderers_;
  core::DataDirs dirs_;
};

TEST_F(UpdateCheckOverLoopback, BothStreamsAreOfferedLauncherFirst) {
  launchers_.add(test::launcher_release({1, 2, 6}, "setup"));
  // The higher version is not marked as stable, so the launcher offer expected below stays at
  // 1.2.6.
  launchers_.add({"v1.3.0", true, false, {}, ""});
  install_renderer({1, 2, 1});
  renderers_.publish({1, 3, 0}, test::renderer_package());

  const auto check = check_for_updates(dirs_, std::nullopt, std::nullopt);
  EXPECT_TRUE(check.failures.empty());
  EXPECT_EQ(check.renderer, (Version{1, 2, 1}));
  ASSERT_EQ(check.offers.size(), 2u);
  // The installed launcher version is the one built into the program. Further down it is expected
  // as 1.2.5, so a change of kLauncherVersion must be followed in this fixture's tests.
  EXPECT_EQ(check.offers[0], (UpdateOffer{ReleaseStream::Launcher,
                                          core::kLauncherVersion,
                                          {1, 2, 6},
                                          "notes of v1.2.6",
                                          asset_name(false, {1, 2, 6})}));
  EXPECT_EQ(check.offers[1].stream, ReleaseStream::Renderer);
  EXPECT_EQ(check.offers[1].package, asset_name(true, {1, 3, 0}));

  // The start-up check leaves out the skipped versions; the player's own shows them.
  const auto startup = check_for_updates(dirs_, Version{1, 2, 6}, Version{1, 3, 0});
  // Each skipped version is the newest one of its stream, 1.2.6 and 1.3.0, so neither stream has
  // anything left to offer.
  EXPECT_TRUE(startup.offers.empty());
  const auto reply = check_updates_for_player(dirs_);
  EXPECT_EQ(reply.offers.size(), 2u);
  EXPECT_EQ(reply.up_to_date, false);
  EXPECT_EQ(reply.launcher, (Version{1, 2, 5}));
  EXPECT_EQ(reply.renderer, (Version{1, 2, 1}));
  EXPECT_TRUE(reply.errors.empty());
}

TEST_F(UpdateCheckOverLoopback, NothingNewerIsUpToDate) {
  // The published launcher equals the running one, and an equal version is no offer.
  launchers_.add(test::launcher_release({1, 2, 5}, "setup"));
  // Without a renderer its offer is never shown: a missing renderer is installed, not offered.
  renderers_.publish({1, 3, 0}, test::renderer_package());
  const auto check = check_for_updates(dirs_, std::nullopt, std::nullopt);
  ASSERT_EQ(check.offers.size(), 1u);
  // The plain check still returns the renderer offer, with no installed version. The player's
  // check drops it, which is why the next line expects an empty list and "up to date".
  EXPECT_FALSE(check.offers[0].installed);
  EXPECT_EQ(check_updates_for_player(dirs_), (PlayerCheck{{}, {}, true, Version{1, 2, 5}, std::nullopt}));
  // Checks that succeed write nothing to the log, even when they find an offer.
  EXPECT_TRUE(test::log_lines(dirs_.root).empty());
}

TEST_F(UpdateCheckOverLoopback, AFailedStreamIsAnErrorAndNeverStopsTheOther) {
  struct Case {
    std::string name;
    std::string api;  // the service's root for this case
    // The player's texts: "{}" stands for the system's reason, which the case
    // checks is said once and without the list's address.
    std::vector<std::string> errors;
  };
  // The launcher feed answers 404 (no list published); the renderer feed is published.
  fs::remove(server_.root() / "repos" / std::string(kLauncherRepository) / "releases");
  // With no renderer installed, this release gives the player no offer. It is there so that the
  // renderer's list can be read while the launcher's is missing.
  renderers_.add({"kz7gs-v1.2.1", false, false, {}, ""});
  const std::vector<Case> cases = {
      {"one feed missing",
       server_.base(),
       {"the release list of Velorum on GitHub could not be read (HTTP status 404)"}},
      // No network: both lists fail alike, and the reason is told once.
      {"no service",
       "http://127.0.0.1:1",
       {"the release lists of Velorum and kz7-gs (GSdx renderer) on GitHub could not be read ({})"}},
      {"service failing",
       server_.url("/status/503"),
       {"the release lists of Velorum and kz7-gs (GSdx renderer) on GitHub could not be read (HTTP status 503)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::set_env("VELORUM_RELEASE_API", c.api);
    // The log lies under this folder. Removing it for each case leaves only that case's lines to
    // count.
    fs::remove_all(dirs_.root);
    const auto reply = check_updates_for_player(dirs_);
    // When both lists fail for the same reason the player gets one joined text, not two. The sizes
    // are asserted first because the loop indexes both lists.
    ASSERT_EQ(reply.errors.size(), c.errors.size());
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      const std::string& error = reply.errors[i];
      const auto open = c.errors[i].find("{}");
      if (open == std::string::npos) {
        EXPECT_EQ(error, c.errors[i]);
        continue;
      }
      ASSERT_TRUE(error.starts_with(c.errors[i].substr(0, open))) << error;
      ASSERT_TRUE(error.ends_with(")")) << error;
      // The expected text ends in "{})", so the reason runs from the position of "{}" up to the
      // closing bracket, which the -1 leaves out.
      const std::string reason = error.substr(open, error.size() - open - 1);
      EXPECT_FALSE(reason.empty());
      // The first and the last place of the reason are the same only if it occurs once.
      EXPECT_EQ(error.find(reason), error.rfind(reason)) << error;
      EXPECT_EQ(error.find("http"), std::string::npos) << error;
    }
    // The log keeps each stream's failure with the list's address, for support.
    const auto log = test::log_lines(dirs_.root);
    // The log is not joined as the player's text is: two failed streams give two lines, the
    // launcher's before the renderer's.
    const std::size_t failed = c.name == "one feed missing" ? 1 : 2;
    ASSERT_EQ(log.size(), failed);
    for (std::size_t i = 0; i < failed; ++i)
      EXPECT_TRUE(log[i].starts_with(fmt::format("update check: {}: release list: http", i ? "renderer" : "launcher")))
          << log[i];
    EXPECT_TRUE(reply.offers.empty());
    // An empty list of offers is not enough for "up to date": a stream that could not be read may
    // have something newer.
    EXPECT_EQ(reply.up_to_date, false);
  }
}

}  // namespace
}  // namespace velorum::updates
