// HTTP(S) through libcurl: one easy handle per request, TLS verified against
// the system's certificate store, redirects left to the shared code.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/http_hop.h"

namespace velorum::platform::detail {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

}  // namespace

std::expected<void, std::string> http_hop(const HttpHop& hop, const HopHeadFn& on_head, const HopBodyFn& on_body) {
  init_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected("the HTTP client could not start");
  CURL* h = easy.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Exchange x{&hop, &on_head, &on_body};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& header : *hop.headers) {
    const std::string line = header.name + ": " + header.value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return std::unexpected("out of memory");
    (void)headers.release();
    headers.reset(grown);
  }
  if (hop.method == "POST") {
    // No "Expect: 100-continue" round trip before the body.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (!grown) return std::unexpected("out of memory");
    (void)headers.release();
    headers.reset(grown);
  }

  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(hop.timeout.count(), 1));
  const long buffer = static_cast<long>(std::clamp<std::size_t>(hop.chunk_size, 1024, 512 * 1024));
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, buffer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  if (hop.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
  } else if (hop.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  const CURLcode result = curl_easy_perform(h);
  if (x.stopped) return {};
  if (result != CURLE_OK) {
    return std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(result)));
  }
  if (!x.head_sent) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    x.head.status = static_cast<int>(status);
    x.head_sent = true;
    (void)on_head(x.head);
  }
  return {};
}

}  // namespace velorum::platform::detail
