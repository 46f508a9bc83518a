#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "launcher/webview/page_table.h"

namespace velorum::launcher {
const webview::PageTable& bridge_page_table();
}

namespace velorum::launcher::webview {
namespace {

const std::filesystem::path kFolder = std::filesystem::path(TEST_SOURCE_DIR) / "bridge_page";

std::string disk_file(const std::string& relative) {
  std::ifstream in(kFolder / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hash_source(const std::string& text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::array<unsigned char, 64> base64{};
  const int n = EVP_EncodeBlock(base64.data(), digest.data(), 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64.data()), static_cast<size_t>(n)) + "'";
}

TEST(PageTable, RequestsResolveToTheirFileOrTheDocument) {
  const auto& table = bridge_page_table();
  struct Case {
    std::string_view request;
    std::string_view answered_by;
  } cases[] = {
      {"/js/probe.js", "/js/probe.js"},
      {"js/probe.js", "/js/probe.js"},
      {"/js/probe.js/", "/js/probe.js"},
      {"/JS/probe.js", "/index.html"},
      {"/made/up", "/index.html"},
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index", "/index.html"},
      {"/js", "/index.html"},
  };
  for (const auto& c : cases) {
    const PageFile* file = resolve_page_request(table, c.request);
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.answered_by) << c.request;
  }
  EXPECT_EQ(find_page_file(table, "/JS/probe.js"), nullptr);
}

TEST(PageTable, EntriesDecompressToTheFilesBytes) {
  const auto& table = bridge_page_table();
  for (const auto& file : table.files) {
    auto bytes = decompress(file);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, disk_file(std::string(file.path.substr(1)))) << file.path;
  }
  std::string broken(table.files.front().compressed);
  broken.resize(broken.size() / 2);
  const PageFile damaged{"/x.js", broken, table.files.front().size};
  EXPECT_EQ(decompress(damaged).error(), "page file /x.js is damaged");
}

TEST(PageTable, PolicyListsOneHashPerScriptOfItsLineFeedForm) {
  const auto& table = bridge_page_table();
  std::string crlf_as_lf = disk_file("js/crlf.js");
  ASSERT_NE(crlf_as_lf.find("\r\n"), std::string::npos);
  for (size_t at; (at = crlf_as_lf.find("\r\n")) != std::string::npos;) crlf_as_lf.erase(at, 1);
  std::vector<std::string> expected{hash_source(crlf_as_lf), hash_source(disk_file("js/probe.js"))};
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(table.script_hashes.size(), 2u);
  EXPECT_EQ(table.script_hashes[0], expected[0]);
  EXPECT_EQ(table.script_hashes[1], expected[1]);
  EXPECT_EQ(content_security_policy(table, "http://ipc.localhost"),
            "default-src 'self'; script-src 'self' " + expected[0] + " " + expected[1] +
                "; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src ipc: http://ipc.localhost; "
                "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'");
}

TEST(PageTable, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/css/app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type("/js/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/assets/Roboto-Light.ttf"), "font/ttf");
  EXPECT_EQ(content_type("/assets/logo.png"), "image/png");
  EXPECT_EQ(content_type("/assets/backgrounds/bg-01.webp"), "image/webp");
  EXPECT_EQ(content_type("/assets/backgrounds/README.md"), "text/plain; charset=utf-8");
  EXPECT_TRUE(is_document("/index.html"));
  EXPECT_FALSE(is_document("/js/app.js"));
}

}  // namespace
}  // namespace velorum::launcher::webview
