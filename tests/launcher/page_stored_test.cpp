// The page as the Windows build packs it: every file stored whole, handed out
// as it is, and a file whose size does not match its bytes refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/webview/page_table.h"
#include "platform/files.h"
#include "support/built_paths.h"

namespace velorum::launcher {
const webview::PageTable& page_table();
}

namespace velorum::launcher::webview {
namespace {

TEST(StoredPage, EveryFileComesBackAsItIsOnDisk) {
  const auto& table = page_table();
  ASSERT_FALSE(table.files.empty());
  for (const auto& file : table.files) {
    const auto bytes = decompress(file);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), file.size) << file.path;
  }
  const PageFile* document = find_page_file(table, "/index.html");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(decompress(*document).value(),
            platform::read_file(std::filesystem::path(PAGE_SOURCE_DIR) / "index.html").value_or("<missing>"));
  const PageFile cut{"/x.js", document->compressed.substr(1), document->size};
  EXPECT_EQ(decompress(cut).error(), "page file /x.js is damaged");
}

}  // namespace
}  // namespace velorum::launcher::webview
