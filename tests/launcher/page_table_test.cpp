// Finding the answer to a page request, and the headers it goes out with.
#include "launcher/webview/page_table.h"

#include <gtest/gtest.h>

#include <array>

namespace velorum::launcher::webview {
namespace {

// Lookups never decompress, so the entries need no real streams.
constexpr std::array<PageFile, 4> kFiles{{
    {"/assets/bg.webp", "", 0},
    {"/css/app.css", "", 0},
    {"/index.html", "", 0},
    {"/js/app.js", "", 0},
}};
// Each hash already has its single quotes, as the policy text needs it; nothing adds them later.
constexpr std::array<std::string_view, 2> kHashes{"'sha256-AAA='", "'sha256-BBB='"};
constexpr PageTable kTable{kFiles, kHashes};

// A missing leading slash or an extra trailing one is forgiven, but case is not, and what matches
// no entry gets the document. So "/js/app.js/" finds the script, while "/js", only a folder's
// name, is answered by /index.html.
TEST(PageTable, RequestsResolveToTheirFileOrTheDocument) {
  struct Case {
    std::string_view request;
    std::string_view answered_by;
  } cases[] = {
      {"/js/app.js", "/js/app.js"},  {"js/app.js", "/js/app.js"}, {"/js/app.js/", "/js/app.js"},
      {"/JS/app.js", "/index.html"}, {"/made/up", "/index.html"}, {"", "/index.html"},
      {"/", "/index.html"},          {"/index", "/index.html"},   {"/js", "/index.html"},
  };
  for (const auto& c : cases) {
    const PageFile* file = resolve_page_request(kTable, c.request);
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.answered_by) << c.request;
  }
  // The plain lookup has no fallback: the same path that the resolver answers with the document
  // gives null here.
  EXPECT_EQ(find_page_file(kTable, "/JS/app.js"), nullptr);
  // The first two entries leave out /index.html, so there is no document to fall back on.
  EXPECT_EQ(resolve_page_request(PageTable{std::span(kFiles).first(2), kHashes}, "/x"), nullptr);
}

// These types have to be right by themselves, since the nosniff header keeps a browser from
// correcting them. An unknown extension gets the general binary type.
TEST(PageTable, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/css/app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type("/js/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/assets/Roboto-Light.ttf"), "font/ttf");
  EXPECT_EQ(content_type("/assets/logo.png"), "image/png");
  EXPECT_EQ(content_type("/assets/backgrounds/bg-01.webp"), "image/webp");
  EXPECT_EQ(content_type("/assets/backgrounds/README.md"), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type("/assets/unknown.bin"), "application/octet-stream");
}

TEST(PageTable, PolicyListsTheHashesAndTheChannelsSources) {
  const std::string tail =
      "; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'none'; "
      "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'";
  // The second argument becomes the connect-src value as it stands, quotes included.
  EXPECT_EQ(content_security_policy(kTable, "'none'"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='" + tail);
  // With no hashes, script-src ends right after 'self', with no space left before the semicolon.
  EXPECT_EQ(content_security_policy(PageTable{kFiles, {}}, "'none'"), "default-src 'self'; script-src 'self'" + tail);
}

// Every answer carries the policy, not only the document: a script, a style
// sheet or a picture is never served without it, nor left to type guessing.
TEST(PageTable, EveryAnswerCarriesThePolicyAndNoSniffing) {
  for (const auto& file : kFiles) {
    const auto headers = page_response_headers(file, "the policy");
    // The headers are checked by position, so adding one or changing their order fails here.
    ASSERT_EQ(headers.size(), 3u) << file.path;
    EXPECT_EQ(headers[0], (Header{"Content-Type", std::string(content_type(file.path))})) << file.path;
    EXPECT_EQ(headers[1], (Header{"Content-Security-Policy", "the policy"})) << file.path;
    EXPECT_EQ(headers[2], (Header{"X-Content-Type-Options", "nosniff"})) << file.path;
  }
}

}  // namespace
}  // namespace velorum::launcher::webview
