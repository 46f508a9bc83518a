// The Windows build keeps naming Microsoft Edge WebView2 and its download page.
#include <gtest/gtest.h>

#include "platform/webview_texts.h"

namespace velorum::platform {
namespace {

// Compares the texts from webview_texts() with fixed wording, so rewording one of them means
// changing it here too.
TEST(WindowsWebViewTexts, NameWebView2AndItsDownloadPage) {
  const auto& texts = webview_texts();
  EXPECT_EQ(texts.name, "WebView2");
  // The braces are compared as plain characters: the text must still hold its unfilled
  // placeholder.
  EXPECT_EQ(texts.found_line, "WebView2 runtime found in the registry: {}");
  EXPECT_EQ(texts.missing_message,
            "Velorum could not start its window: Microsoft Edge WebView2 is missing or could not start.");
  EXPECT_EQ(texts.help_line, "Yes: open the WebView2 download page ({}).");
  EXPECT_EQ(texts.help_address, "https://developer.microsoft.com/microsoft-edge/webview2/");
  // Only this phrase is searched for, so the rest of the licence text may change without failing
  // here.
  EXPECT_NE(texts.licence.find("Microsoft Edge WebView2, the Windows system web view"), std::string_view::npos);
}

}  // namespace
}  // namespace velorum::platform
