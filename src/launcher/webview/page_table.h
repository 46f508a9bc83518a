#pragma once
// The page's files, built into the program as Brotli streams, and how a
// request of the web view is answered from them.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velorum::launcher::webview {

struct PageFile {
  std::string_view path;        // "/js/app.js": leading slash, forward slashes
  std::string_view compressed;  // one Brotli stream, or the bytes whole when `whole`
  std::size_t size;             // bytes after decompression
  // Fonts and pictures are kept whole (every file on Windows): the web view
  // reads them as they are, without a copy or a decompression while the
  // first screen draws.
  bool whole = false;
};

// Files sorted by path; hashes are "'sha256-...'" sources, sorted by text.
struct PageTable {
  std::span<const PageFile> files;
  std::span<const std::string_view> script_hashes;
};

// Exact, case-sensitive lookup.
const PageFile* find_page_file(const PageTable& table, std::string_view path);

// The entry that answers a request path (below the page root, with or without
// its leading slash): a trailing slash dropped, empty meaning the document,
// then ".html" and "/index.html" tried, and the document for anything else.
// None only when the table has no document.
const PageFile* resolve_page_request(const PageTable& table, std::string_view path);

// The file's bytes (page_decode.cpp, the one part that needs Brotli;
// page_stored.cpp where every file is stored whole).
std::expected<std::string, std::string> decompress(const PageFile& file);

// The content type for a file's extension.
std::string_view content_type(std::string_view path);

// The policy with the script hashes after 'self' in script-src and the given
// sources in connect-src: what the engine's command channel needs, or 'none'.
std::string content_security_policy(const PageTable& table, std::string_view connect_sources);

using Header = std::pair<std::string_view, std::string>;

// The headers of every answer from the page files: its content type, the
// policy (a script, a picture or a style sheet gets it as much as the
// document, so no answer runs without it) and no guessing of content types.
std::vector<Header> page_response_headers(const PageFile& file, std::string_view policy);

}  // namespace velorum::launcher::webview
