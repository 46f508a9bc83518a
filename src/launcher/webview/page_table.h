#pragma once
// The page's files, built into the program as Brotli streams, and how a
// request of the web view is answered from them.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velorum::launcher::webview {

struct PageFile {
  std::string_view path;        // "/js/app.js": leading slash, forward slashes
  std::string_view compressed;  // one Brotli stream
  std::size_t size;             // bytes after decompression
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

std::expected<std::string, std::string> decompress(const PageFile& file);

// The content type for a file's extension.
std::string_view content_type(std::string_view path);

bool is_document(std::string_view path);

// The policy with the script hashes after 'self' in script-src.
std::string content_security_policy(const PageTable& table, std::string_view channel_origin);

}  // namespace velorum::launcher::webview
