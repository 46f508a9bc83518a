/*
 * Finds the page file that answers a request and supplies the headers sent with it.
 * resolve_page_request turns the request into candidate paths and looks each up with
 * find_page_file, a binary search that relies on the table being sorted by path. The headers
 * combine the type taken from the file's extension with a policy built from the table's script
 * hashes.
 */
#include "launcher/webview/page_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velorum::launcher::webview {

namespace {

constexpr std::string_view kDocument = "/index.html";

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

}  // namespace

const PageFile* find_page_file(const PageTable& table, std::string_view path) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                             [](const PageFile& file, std::string_view key) { return file.path < key; });
  // lower_bound gives the first path not less than the key, which may be a different file or the
  // end, so equality is checked too.
  return it != table.files.end() && it->path == path ? &*it : nullptr;
}

const PageFile* resolve_page_request(const PageTable& table, std::string_view request) {
  std::string path(request);
  if (path.ends_with('/')) path.pop_back();
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  if (path.empty()) path = kDocument;
  // The exact path goes first. "servers/" becomes "/servers", then "/servers.html" and
  // "/servers/index.html" are tried; "/" becomes empty and so the document.
  for (const auto& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const auto* file = find_page_file(table, candidate)) return file;
  }
  return find_page_file(table, kDocument);
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".md", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Case matters, so ".PNG" gets the fallback type. The dot is part of each match, which keeps
  // ".json" apart from ".js".
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::string content_security_policy(const PageTable& table, std::string_view connect_sources) {
  std::string scripts = "'self'";
  // Each hash is added unchanged after a space, so it must carry its own single quotes.
  for (const auto& hash : table.script_hashes) {
    scripts += ' ';
    scripts += hash;
  }
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self'; font-src 'self'; img-src 'self' data:; "
      "connect-src {}; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'",
      scripts, connect_sources);
}

std::vector<Header> page_response_headers(const PageFile& file, std::string_view policy) {
  return {{"Content-Type", std::string(content_type(file.path))},
          {"Content-Security-Policy", std::string(policy)},
          {"X-Content-Type-Options", "nosniff"}};
}

}  // namespace velorum::launcher::webview
