#pragma once
// Update offers: from the release feed of each stream and what is installed,
// whether a newer launcher or renderer is offered, with which version, notes
// and package; and the player's choice to skip one version of a stream.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.h"
#include "core/version.h"
#include "settings/settings.h"
#include "updates/feed.h"

namespace velorum::updates {

enum class ReleaseStream { Launcher, Renderer };

// "launcher" or "renderer".
std::string_view stream_text(ReleaseStream stream);
// The stream a command names; the text is compared exactly (lower case).
std::optional<ReleaseStream> parse_stream(std::string_view text);

inline constexpr core::Version kMinimumLauncher{1, 0, 0};

struct UpdateOffer {
  ReleaseStream stream = ReleaseStream::Launcher;
  std::optional<core::Version> installed;
  core::Version latest;
  std::string notes;
  std::string package;
  bool operator==(const UpdateOffer&) const = default;
};

// A stream whose release list could not be read, and why: the system's text
// without the list's address (the log line keeps that for support).
struct StreamFailure {
  ReleaseStream stream;
  std::string reason;
  bool operator==(const StreamFailure&) const = default;
};

struct UpdateCheck {
  std::vector<UpdateOffer> offers;      // at most one per stream, launcher first
  std::vector<StreamFailure> failures;  // launcher first
  std::optional<core::Version> renderer;
};

std::expected<std::vector<Release>, std::string> fetch_stream_releases(ReleaseStream stream);

// The newest stable release at or above the stream's minimum, when it is
// newer than the installed version and not the skipped one.
std::optional<UpdateOffer> select_offer(ReleaseStream stream, std::optional<core::Version> installed,
                                        const std::vector<Release>& releases, std::optional<core::Version> skipped);

// Both streams, one after the other; a failed stream is an entry of errors,
// logged as "update check: {}", and never stops the other. Blocking; takes no lock.
UpdateCheck check_for_updates(const core::DataDirs& dirs, std::optional<core::Version> skip_launcher,
                              std::optional<core::Version> skip_renderer);

// The offers that have an installed version, in order: a missing renderer is
// installed at start-up, never offered.
std::vector<UpdateOffer> keep_installed_offers(const std::vector<UpdateOffer>& offers);

// What the player's own check found: every newer version, skipped or not.
struct PlayerCheck {
  std::vector<UpdateOffer> offers;  // those with an installed version
  // "the release list of {Velorum | kz7-gs (GSdx renderer)} on GitHub could
  // not be read ({reason})"; both streams in one text when they failed alike.
  std::vector<std::string> errors;
  bool up_to_date = false;  // no offer and no error
  core::Version launcher = core::kLauncherVersion;
  std::optional<core::Version> renderer;
  bool operator==(const PlayerCheck&) const = default;
};
PlayerCheck check_updates_for_player(const core::DataDirs& dirs);

// Stores the skipped version of the stream in the settings. Errors:
// "'{}' is not a version" (looked at first), "unknown update stream '{}'".
std::expected<void, std::string> skip_version(settings::Settings& settings, std::string_view stream,
                                              std::string_view version);

}  // namespace velorum::updates
