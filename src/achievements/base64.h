#pragma once
// Standard base64 with padding, as the achievement settings file keeps the
// protected token.
#include <optional>
#include <string>
#include <string_view>

namespace velorum::achievements {

std::string base64_encode(std::string_view bytes);
// None for text that is not standard padded base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velorum::achievements
