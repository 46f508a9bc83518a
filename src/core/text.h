#pragma once
// Text helpers shared by every library: UTF-8 clean-up, the text form of a
// path, and full Unicode lower-casing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorum::core {

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// The path as UTF-8 text, for messages, JSON and comparisons; characters that
// are not valid Unicode become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path as UTF-8 text, or none when it holds anything that is not valid
// Unicode (which `path_text` would show as U+FFFD, like a real U+FFFD).
std::optional<std::string> strict_path_text(const std::filesystem::path& path);

// A path from UTF-8 text (the page and the settings file hand paths as text).
std::filesystem::path path_from_text(std::string_view utf8);

// Full Unicode lower-case mapping (one character may become several), the same
// on every host; invalid UTF-8 becomes U+FFFD first.
std::string lower_case(std::string_view utf8);

// A number in the shortest plain decimal form that reads back as the same
// double: "100000", "0.5", "0.00001", never with an exponent such as "1e+05".
// Every number a message shows the player goes through it.
std::string plain_number_text(double x);

// ASCII-only lower-casing of A to Z.
std::string ascii_lower(std::string_view text);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// The text without white space (Unicode's White_Space) at either end.
std::string_view trim_white_space(std::string_view text);

// The pieces between runs of white space (Unicode's White_Space); no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace velorum::core
