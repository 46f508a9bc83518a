#pragma once
// Links planted where the launcher removes its own folders, for the tests that
// prove a removal takes the link itself and never what it points at.
//
// Linux plants symbolic links. Windows plants junctions and, where the system
// lets this user, folder symbolic links. Wine 8 makes neither (its
// CreateSymbolicLinkW does nothing, its FSCTL_SET_REPARSE_POINT is not
// supported); there a Unix symbolic link, made by the host's ln, stands in:
// Wine shows it to programs as a reparse point, as Windows shows both kinds.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velorum::test {

enum class LinkKind { Symbolic, Junction };

std::string_view link_kind_name(LinkKind kind);

// The kinds this system plants: probed once, so a Windows user who may not
// make symbolic links still gets the junctions.
const std::vector<LinkKind>& link_kinds();

// Makes `link` (which must not exist) a link of that kind to the folder
// `target`.
std::expected<void, std::string> plant_link(const std::filesystem::path& link, const std::filesystem::path& target,
                                            LinkKind kind);

// Fills a folder of the player's for planted links to point at: files at its
// top and in a folder below, among them "_children.txt", the name the save
// library's removals take first.
void fill_player_folder(const std::filesystem::path& folder);

// Whether a program here can remove a link to a folder that holds something.
// Not under Wine: its RemoveDirectoryW looks through a Unix link and refuses
// a folder that is not empty, so a removal there leaves the link in place.
bool folder_links_removable();

// Links planted below one folder, and removed again at the end: every link
// left anywhere below it then goes (wherever a removal under test may have
// moved it), so that the temp folder's own removal finds none (under Wine only
// the host can remove them).
class PlantedLinks {
 public:
  explicit PlantedLinks(std::filesystem::path within) : within_(std::move(within)) {}
  PlantedLinks(const PlantedLinks&) = delete;
  PlantedLinks& operator=(const PlantedLinks&) = delete;
  ~PlantedLinks();

  std::expected<void, std::string> plant(const std::filesystem::path& link, const std::filesystem::path& target,
                                         LinkKind kind);

 private:
  std::filesystem::path within_;
};

}  // namespace velorum::test
