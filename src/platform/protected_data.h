#pragma once
// Data protected for the current user: what protect_for_user gives back opens
// again only for the same user. Windows: the system's data protection in
// current-user scope. Linux: authenticated encryption under a random key of
// the user's own, kept in the desktop's Secret Service, or, where none
// answers, in a file that only the user can read (then the file's permissions
// are all that guards the key).
#include <expected>
#include <string>
#include <string_view>

namespace velorum::platform {

std::expected<std::string, std::string> protect_for_user(std::string_view bytes);

// Fails for data protected for another user, under a key that is gone, or
// changed in any way since it was protected.
std::expected<std::string, std::string> unprotect_for_user(std::string_view protected_bytes);

}  // namespace velorum::platform
