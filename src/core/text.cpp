/*
 * Works on code points, not bytes: one decoder turns UTF-8 into code points and replaces bad
 * sequences, one encoder writes them back, and a loop between them drives both cleaning and
 * lower-casing. The white space functions use the same decoder only to find boundaries and return
 * views into the caller's text, so those views must not outlive it. Path conversion goes through
 * overloads on the native string type, with UTF-16 surrogate pairs joined before encoding. No
 * state is kept between calls; the lower-case table is constant.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace velorum::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Slots of `lower` that hold 0 are unused: `lower_case` skips them, so an entry can give one, two
// or three code points.
struct LowerEntry {
  char32_t code;
  std::array<char32_t, 3> lower;
};

constexpr LowerEntry kLowerTable[] = {
#include "core/unicode_lower.inc"
};

// `lower_case` finds entries by binary search, which would miss some in an unsorted table; this
// stops the build instead.
static_assert(std::is_sorted(std::begin(kLowerTable), std::end(kLowerTable),
                             [](const LowerEntry& a, const LowerEntry& b) { return a.code < b.code; }));

// Writes one to four bytes by the size of `c`, and does not check it: callers must not pass
// surrogates or values above U+10FFFF. For U+00E9, c >> 6 is 3 and the low six bits are 0x29,
// giving the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at `i`, advancing it; an invalid sequence yields
// U+FFFD and consumes its maximal invalid prefix (at least one byte).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Reads without a bounds check, so `i` must be below s.size().
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t c;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte: E0 and
  // F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF. C0
  // and C1 can only start overlong forms, so they fall through to the last branch.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (int n = 1; n < len; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacement;
    }
    unsigned char b = byte(k);
    if (b < lo || b > hi) {
      // The offending byte is not consumed, as it may start a valid character. E2 82 41 gives
      // U+FFFD for the first two bytes, then 'A'.
      i = k;
      return kReplacement;
    }
    // Only the second byte has a narrowed range; later ones take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
  }
  i = k;
  return c;
}

template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
  // No increment here: the decoder moves `i` forward by at least one byte per call, which is what
  // ends the loop.
  for (std::size_t i = 0; i < s.size();) f(next_code_point(s, i));
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_code_point(bytes, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

namespace {

// path::native() is a std::string on some platforms and a std::wstring on others, so overload
// resolution picks one version and the other stays unused.
[[maybe_unused]] std::string native_text(const std::string& native) { return sanitize_utf8(native); }

// UTF-16: a lone surrogate is not valid Unicode.
[[maybe_unused]] std::string native_text(const std::wstring& native) {
  std::string out;
  out.reserve(native.size());
  for (std::size_t i = 0; i < native.size(); ++i) {
    char32_t c = static_cast<char16_t>(native[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < native.size()) {
      char32_t d = static_cast<char16_t>(native[i + 1]);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        // Each half carries ten bits above the 0x10000 offset. D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) ? kReplacement : c);
  }
  return out;
}

// Cleaning changes the text exactly when something is invalid. A real U+FFFD is re-encoded to the
// same bytes, so it still counts as valid.
[[maybe_unused]] bool is_valid_native(const std::string& native) { return sanitize_utf8(native) == native; }

[[maybe_unused]] bool is_valid_native(const std::wstring& native) {
  for (std::size_t i = 0; i < native.size(); ++i) {
    char32_t c = static_cast<char16_t>(native[i]);
    // A low half seen here has no high half before it, since the loop steps over both units of a
    // good pair.
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= native.size()) return false;
      char32_t d = static_cast<char16_t>(native[i + 1]);
      if (d < 0xDC00 || d > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return native_text(path.native()); }

std::optional<std::string> strict_path_text(const std::filesystem::path& path) {
  if (!is_valid_native(path.native())) return std::nullopt;
  return path_text(path);
}

std::filesystem::path path_from_text(std::string_view utf8) {
  // The char8_t string makes the path constructor read the text as UTF-8; plain char would be read
  // in the platform's native narrow encoding.
  std::u8string text(utf8.begin(), utf8.end());
  return std::filesystem::path(text);
}

std::string lower_case(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&](char32_t c) {
    // ASCII is handled without the table search.
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      return;
    }
    // Finds the first entry not below `c`, which may belong to a larger code point, hence the
    // equality test afterwards.
    auto it = std::lower_bound(std::begin(kLowerTable), std::end(kLowerTable), c,
                               [](const LowerEntry& e, char32_t v) { return e.code < v; });
    if (it == std::end(kLowerTable) || it->code != c) {
      append_utf8(out, c);
      return;
    }
    for (char32_t m : it->lower)
      if (m != 0) append_utf8(out, m);
  });
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return out;
}

std::string plain_number_text(double x) {
  // The fixed form of the largest double has 309 digits, the smallest 326 characters.
  std::array<char, 400> buffer{};
  // Fixed format without a precision asks for the fewest digits that read back as `x`. No
  // terminating zero is written, so `end` sets the length of the result.
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed);
  if (error != std::errc{}) return "?";
  return std::string(buffer.data(), end);
}

}  // namespace velorum::core

namespace velorum::core {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Where the white space run starting at `at` ends (`at` itself when none starts there).
std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    std::size_t next = at;
    if (!is_white_space(next_code_point(text, next))) break;
    at = next;
  }
  return at;
}

}  // namespace

// Scans forward only and moves `end` past each character that is not white space, so a trailing
// run is left out. For " a b ", begin is 1 and end becomes 2, then 4, giving "a b". All-white text
// gives an empty view. Invalid bytes decode to U+FFFD, count as text and stay unchanged in the
// view.
std::string_view trim_white_space(std::string_view text) {
  const std::size_t begin = skip_white_space(text, 0);
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    if (!is_white_space(next_code_point(text, at))) end = at;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = skip_white_space(text, 0);
  // `at` stands on a character that is not white space each time round, so every piece has at
  // least one character and the loop moves on. For "a  b" the pieces start at 0 and 3.
  while (at < text.size()) {
    std::size_t end = at;
    for (std::size_t next = at; next < text.size();) {
      if (is_white_space(next_code_point(text, next))) break;
      end = next;
    }
    pieces.push_back(text.substr(at, end - at));
    at = skip_white_space(text, end);
  }
  return pieces;
}

}  // namespace velorum::core
