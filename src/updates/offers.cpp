/*
 * Decides which newer releases of the launcher and the renderer to offer. For each stream,
 * check_for_updates fetches and parses the release list, and select_offer compares its newest
 * stable release with the installed and the skipped version. A stream that fails is logged and
 * collected while the other is still checked. The check the player asks for uses the same path
 * without skipped versions and turns failures into sentences. The versions to skip are set in the
 * settings by skip_version.
 */
#include "updates/offers.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"
#include "updates/renderer.h"

namespace velorum::updates {

namespace {

bool is_renderer(ReleaseStream stream) { return stream == ReleaseStream::Renderer; }

core::Version minimum_of(ReleaseStream stream) { return is_renderer(stream) ? kMinimumRenderer : kMinimumLauncher; }

std::string_view repository_of(ReleaseStream stream) {
  return is_renderer(stream) ? kRendererRepository : kLauncherRepository;
}

// The stream as the player knows it.
std::string_view shown_name(ReleaseStream stream) { return is_renderer(stream) ? "kz7-gs (GSdx renderer)" : "Velorum"; }

// The failed streams in the player's words: what could not be read, then the
// reason once, also when both streams failed for the same reason (no network).
std::vector<std::string> player_errors(const std::vector<StreamFailure>& failures) {
  // Two failures with equal reasons become one sentence; different reasons, or a single failure,
  // give one sentence per stream below.
  if (failures.size() == 2 && failures[0].reason == failures[1].reason) {
    return {fmt::format("the release lists of {} and {} on GitHub could not be read ({})",
                        shown_name(failures[0].stream), shown_name(failures[1].stream), failures[0].reason)};
  }
  std::vector<std::string> errors;
  errors.reserve(failures.size());
  for (const auto& failure : failures)
    errors.push_back(fmt::format("the release list of {} on GitHub could not be read ({})", shown_name(failure.stream),
                                 failure.reason));
  return errors;
}

}  // namespace

std::string_view stream_text(ReleaseStream stream) { return is_renderer(stream) ? "renderer" : "launcher"; }

// The reverse of stream_text. The match is exact, so "Launcher" with a capital gives none.
std::optional<ReleaseStream> parse_stream(std::string_view text) {
  if (text == "launcher") return ReleaseStream::Launcher;
  if (text == "renderer") return ReleaseStream::Renderer;
  return std::nullopt;
}

std::expected<std::vector<Release>, std::string> fetch_stream_releases(ReleaseStream stream) {
  auto text = fetch_releases(ReleaseFeed{std::string(repository_of(stream))});
  if (!text) return std::unexpected(text.error());
  return parse_release_list(*text, is_renderer(stream));
}

// An offer needs a stable release that meets the stream's minimum, is newer than the installed
// version and is not the skipped one. Without an installed version the comparison is left out, and
// the offer carries that empty value for keep_installed_offers to filter on.
std::optional<UpdateOffer> select_offer(ReleaseStream stream, std::optional<core::Version> installed,
                                        const std::vector<Release>& releases, std::optional<core::Version> skipped) {
  const Release* chosen = latest_stable_release(releases, minimum_of(stream));
  if (!chosen) return std::nullopt;
  // Relies on latest_stable_release choosing only releases whose version was parsed; an empty one
  // must not be dereferenced.
  const core::Version latest = *chosen->version;
  if (installed && latest <= *installed) return std::nullopt;
  // Only the exact version is skipped: skipping 1.4.0 hides 1.4.0, but 1.5.0 is offered once it is
  // out. No older release is offered in its place.
  if (skipped && latest == *skipped) return std::nullopt;
  return UpdateOffer{stream, installed, latest, chosen->notes, asset_name(is_renderer(stream), latest)};
}

UpdateCheck check_for_updates(const core::DataDirs& dirs, std::optional<core::Version> skip_launcher,
                              std::optional<core::Version> skip_renderer) {
  UpdateCheck check;
  // Must be set before the loop, which reads it as the installed version of the renderer stream.
  if (auto renderer = installed_renderer(core::renderer_folder(dirs))) check.renderer = renderer->version;
  // The launcher comes first, which also fixes the order of offers and failures in the result.
  const std::pair<ReleaseStream, std::optional<core::Version>> streams[] = {{ReleaseStream::Launcher, skip_launcher},
                                                                            {ReleaseStream::Renderer, skip_renderer}};
  for (const auto& [stream, skipped] : streams) {
    const auto installed = is_renderer(stream) ? check.renderer : std::optional(core::kLauncherVersion);
    auto releases = fetch_stream_releases(stream);
    if (!releases) {
      // The log keeps the full error, while the failure passed on carries just the reason fit for
      // the player.
      core::append_log_line(dirs, fmt::format("update check: {}: {}", stream_text(stream), releases.error()));
      check.failures.push_back({stream, failure_reason(releases.error())});
      continue;
    }
    if (auto offer = select_offer(stream, installed, *releases, skipped)) check.offers.push_back(std::move(*offer));
  }
  return check;
}

std::vector<UpdateOffer> keep_installed_offers(const std::vector<UpdateOffer>& offers) {
  std::vector<UpdateOffer> kept;
  for (const auto& offer : offers) {
    // Drops a renderer offer when no renderer is installed, as that calls for an install and not
    // an update. Launcher offers stay, because the running version always counts as installed.
    if (offer.installed) kept.push_back(offer);
  }
  return kept;
}

PlayerCheck check_updates_for_player(const core::DataDirs& dirs) {
  // No skipped versions are passed, so a player who asks also sees a version skipped earlier.
  UpdateCheck check = check_for_updates(dirs, std::nullopt, std::nullopt);
  PlayerCheck found;
  found.offers = keep_installed_offers(check.offers);
  found.errors = player_errors(check.failures);
  // A failed stream rules this out: when a list could not be read, nothing is known about newer
  // releases in it.
  found.up_to_date = found.offers.empty() && found.errors.empty();
  found.renderer = check.renderer;
  return found;
}

std::expected<void, std::string> skip_version(settings::Settings& settings, std::string_view stream,
                                              std::string_view version) {
  const auto parsed = core::parse_version(version);
  if (!parsed) return std::unexpected(fmt::format("'{}' is not a version", version));
  // Both texts are parsed before anything is assigned, so a refused call leaves the settings as
  // they were.
  const auto which = parse_stream(stream);
  if (!which) return std::unexpected(fmt::format("unknown update stream '{}'", stream));
  (is_renderer(*which) ? settings.skip_renderer : settings.skip_launcher) = *parsed;
  // The change is made in the given settings object; nothing here writes it to disk.
  return {};
}

}  // namespace velorum::updates
