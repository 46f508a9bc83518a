#pragma once
// Small desktop services: free space, the Yes/No/Cancel question, known
// folders and the wastebasket.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velorum::platform {

// Bytes free for this user on the disk of the path, or of its nearest
// existing ancestor; none when no ancestor exists or the query fails.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path);

enum class MessageBoxAnswer { Yes = 0, No = 1, Cancel = 2 };

using YesNoCancelHandler = std::function<MessageBoxAnswer(std::string_view caption, std::string_view text)>;

// Asks the user, blocking the calling thread until an answer. A closed box or
// a box that cannot be shown answers Cancel.
MessageBoxAnswer ask_yes_no_cancel(std::string_view caption, std::string_view text);

// Replaces how the question is shown: the launcher installs its toolkit's
// dialog here (on Linux no native box exists without it), tests a stand-in.
void set_yes_no_cancel_handler(YesNoCancelHandler handler);

// The user's Documents folder and the folder of the start-menu programs.
std::optional<std::filesystem::path> documents_folder();
std::optional<std::filesystem::path> start_menu_programs_folder();

// The user's own folder: the profile folder on Windows, the home on Linux.
std::optional<std::filesystem::path> home_folder();

// The file name of a start-menu entry with this title: a shortcut "{}.lnk" on
// Windows, a desktop entry "{}.desktop" on Linux.
std::string shortcut_file_name(std::string_view title);

// The wastebasket as the player knows it on this system: "Recycle Bin" on
// Windows, "Trash" on Linux.
std::string_view wastebasket_name();

// Moves a file or a whole folder to the wastebasket; never deletes it
// outright. Errors on Windows: "could not move {} to the Recycle Bin (error
// {:#x})", "the delete of {} was cancelled", and "could not move {} to the
// Recycle Bin: {why}" when the wastebasket cannot take the item (it then
// stays); on Linux "could not move {} to the Trash: {system text}".
std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& path);

}  // namespace velorum::platform
