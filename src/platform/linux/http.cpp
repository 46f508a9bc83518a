// HTTP(S) through libcurl: one easy handle per request, TLS verified against
// the system's certificate store, redirects left to the shared code. libcurl
// and its TLS, LDAP and SSH libraries are loaded on the first request, not at
// start: the first screen never needs them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "platform/http_hop.h"
#include "platform/shared_library.h"

namespace velorum::platform::detail {

namespace {

// The few libcurl entry points the client calls, bound once.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The loaded library with its global set-up done, or why it is missing. It
// stays loaded to the end: its global state must not be torn down under a
// request still running on another thread.
const std::expected<Curl, std::string>& curl() {
  static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
    auto library = SharedLibrary::open("libcurl.so.4");
    if (!library) return std::unexpected("the HTTP client could not start: " + library.error());
    Curl c;
    if (!library->bind(c.global_init, "curl_global_init") || !library->bind(c.easy_init, "curl_easy_init") ||
        !library->bind(c.easy_cleanup, "curl_easy_cleanup") || !library->bind(c.easy_setopt, "curl_easy_setopt") ||
        !library->bind(c.easy_perform, "curl_easy_perform") || !library->bind(c.easy_getinfo, "curl_easy_getinfo") ||
        !library->bind(c.easy_strerror, "curl_easy_strerror") || !library->bind(c.slist_append, "curl_slist_append") ||
        !library->bind(c.slist_free_all, "curl_slist_free_all")) {
      return std::unexpected(std::string("the HTTP client could not start: libcurl.so.4 lacks an entry point"));
    }
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return std::unexpected(std::string("the HTTP client could not start"));
    return c;
  }();
  return loaded;
}

struct EasyDeleter {
  const Curl* c;
  void operator()(CURL* handle) const { c->easy_cleanup(handle); }
};
struct ListDeleter {
  const Curl* c;
  void operator()(curl_slist* list) const { c->slist_free_all(list); }
};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

struct Exchange {
  const HttpHop* hop = nullptr;
  const HopHeadFn* on_head = nullptr;
  const HopBodyFn* on_body = nullptr;
  HttpHopHead head;
  bool head_sent = false;
  bool stopped = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new reply begins (after a 100 Continue, for instance): start over.
    x->head = HttpHopHead{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        status = status * 10 + (line[i] - '0');
      }
      x->head.status = status;
    }
    return length;
  }
  if (trim(line).empty()) {
    if (x->head.status >= 200 && !x->head_sent) {
      x->head_sent = true;
      if (!(*x->on_head)(x->head)) {
        x->stopped = true;
        return 0;
      }
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const auto name = line.substr(0, colon);
  const auto value = std::string(trim(line.substr(colon + 1)));
  if (same_name(name, "content-length")) {
    x->head.content_length = value;
  } else if (same_name(name, "location")) {
    x->head.location = value;
  } else if (same_name(name, "content-type")) {
    x->head.content_type = value;
  }
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string_view rest(data, length);
  while (!rest.empty()) {
    const auto piece = rest.substr(0, x->hop->chunk_size);
    if (!(*x->on_body)(piece)) {
      x->stopped = true;
      return 0;
    }
    rest.remove_prefix(piece.size());
  }
  return length;
}

// libcurl's reason for a failure, once. Its error buffer says more than the
// code's own text, but may end with that same text again ("Failed to connect
// to host port 443 after 3 ms: Couldn't connect to server") and tells how
// long the attempt took, which means nothing to a player.
std::string failure_text(std::string_view buffer, std::string_view code_text) {
  std::string text(buffer.empty() ? code_text : buffer);
  if (const std::string tail = fmt::format(": {}", code_text); text.size() > tail.size() && text.ends_with(tail))
    text.erase(text.size() - tail.size());
  if (const auto after = text.rfind(" after "); after != std::string::npos && text.ends_with(" ms")) {
    const std::string_view number = std::string_view(text).substr(after + 7, text.size() - after - 10);
    if (!number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      text.erase(after);
  }
  return text;
}

}  // namespace

std::expected<void, std::string> http_hop(const HttpHop& hop, const HopHeadFn& on_head, const HopBodyFn& on_body) {
  const auto& loaded = curl();
  if (!loaded) return std::unexpected(loaded.error());
  const Curl& c = *loaded;
  std::unique_ptr<CURL, EasyDeleter> easy(c.easy_init(), EasyDeleter{&c});
  if (!easy) return std::unexpected("the HTTP client could not start");
  CURL* h = easy.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Exchange x{&hop, &on_head, &on_body};

  std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter{&c});
  for (const auto& header : *hop.headers) {
    const std::string line = header.name + ": " + header.value;
    curl_slist* grown = c.slist_append(headers.get(), line.c_str());
    if (!grown) return std::unexpected("out of memory");
    (void)headers.release();
    headers.reset(grown);
  }
  if (hop.method == "POST") {
    // No "Expect: 100-continue" round trip before the body.
    curl_slist* grown = c.slist_append(headers.get(), "Expect:");
    if (!grown) return std::unexpected("out of memory");
    (void)headers.release();
    headers.reset(grown);
  }

  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(hop.timeout.count(), 1));
  const long buffer = static_cast<long>(std::clamp<std::size_t>(hop.chunk_size, 1024, std::size_t{512} * 1024));
  c.easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  c.easy_setopt(h, CURLOPT_BUFFERSIZE, buffer);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &x);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &x);
  if (hop.method == "POST") {
    c.easy_setopt(h, CURLOPT_POST, 1L);
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    c.easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
  } else if (hop.method != "GET") {
    c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  const CURLcode result = c.easy_perform(h);
  if (x.stopped) return {};
  if (result != CURLE_OK) return std::unexpected(failure_text(error_text, c.easy_strerror(result)));
  if (!x.head_sent) {
    long status = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    x.head.status = static_cast<int>(status);
    x.head_sent = true;
    (void)on_head(x.head);
  }
  return {};
}

}  // namespace velorum::platform::detail
