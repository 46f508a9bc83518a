// The page packed at build time: its files come back whole from their Brotli
// streams, and its policy hashes are those of the scripts' line-feed form.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "launcher/webview/page_table.h"
#include "support/built_paths.h"

namespace velorum::launcher {
// It is declared in velorum::launcher, one namespace above the tests, which reach it by
// unqualified lookup. Moved into webview, it would name a different function and fail to link.
const webview::PageTable& bridge_page_table();
}

namespace velorum::launcher::webview {
namespace {

const std::filesystem::path kFolder = std::filesystem::path(TEST_SOURCE_DIR) / "bridge_page";

// Binary mode keeps the carriage returns that a text stream on Windows would drop. A file that
// cannot be opened gives an empty string and no error.
std::string disk_file(const std::string& relative) {
  std::ifstream in(kFolder / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives a policy source: the SHA-256 of the text in base64, inside single quotes. The 32 digest
// bytes encode to 44 characters, and EVP_EncodeBlock adds a closing zero that n does not count, so
// it stays out of the string.
std::string hash_source(const std::string& text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::array<unsigned char, 64> base64{};
  const int n = EVP_EncodeBlock(base64.data(), digest.data(), 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64.data()), static_cast<size_t>(n)) + "'";
}

TEST(PackedPage, EntriesDecompressToTheFilesBytes) {
  const auto& table = bridge_page_table();
  for (const auto& file : table.files) {
    auto bytes = decompress(file);
    ASSERT_TRUE(bytes) << bytes.error();
    // The leading slash has to go: joined to kFolder, a rooted path would replace the folder
    // instead of extending it. "/js/probe.js" is read as "js/probe.js".
    EXPECT_EQ(*bytes, disk_file(std::string(file.path.substr(1)))) << file.path;
  }
  std::string broken(table.files.front().compressed);
  broken.resize(broken.size() / 2);
  // The declared size stays that of the undamaged file, so half the bytes cannot pass for a
  // complete one.
  const PageFile damaged{"/x.js", broken, table.files.front().size};
  EXPECT_EQ(decompress(damaged).error(), "page file /x.js is damaged");
}

TEST(PackedPage, FontsAndPicturesAreKeptWholeAndTextIsAStream) {
  const auto& table = bridge_page_table();
  const PageFile* font = find_page_file(table, "/assets/face.ttf");
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(font->whole);
  EXPECT_EQ(font->compressed, disk_file("assets/face.ttf"));
  const PageFile* script = find_page_file(table, "/js/probe.js");
  ASSERT_NE(script, nullptr);
  EXPECT_FALSE(script->whole);
  EXPECT_NE(script->compressed, disk_file("js/probe.js"));

  // A file kept whole has no stream that could fail to decode, so one missing byte shows only
  // against the declared size.
  const PageFile cut{"/x.ttf", font->compressed.substr(1), font->size, true};
  EXPECT_EQ(decompress(cut).error(), "page file /x.ttf is damaged");
}

TEST(PackedPage, PolicyListsOneHashPerScriptOfItsLineFeedForm) {
  const auto& table = bridge_page_table();
  std::string crlf_as_lf = disk_file("js/crlf.js");
  // Without a CR LF pair on disk the test would pass while showing nothing about the conversion.
  ASSERT_NE(crlf_as_lf.find("\r\n"), std::string::npos);
  // Only the carriage return of each pair is erased, so "a\r\nb" becomes "a\nb" and a lone
  // carriage return would stay.
  for (size_t at; (at = crlf_as_lf.find("\r\n")) != std::string::npos;) crlf_as_lf.erase(at, 1);
  std::vector<std::string> expected{hash_source(crlf_as_lf)};
  for (const char* script : {"js/hostile.js", "js/probe.js", "js/reach.js"}) {
    expected.push_back(hash_source(disk_file(script)));
  }
  // The table lists its hashes in sorted order, not in the order of the scripts, and the policy
  // repeats that order.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()), expected);
  std::string sources = "'self'";
  for (const auto& hash : expected) sources += " " + hash;
  EXPECT_EQ(content_security_policy(table, "'none'"),
            "default-src 'self'; script-src " + sources +
                "; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'none'; "
                "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'");
}

}  // namespace
}  // namespace velorum::launcher::webview
