#pragma once
// HTTP(S) exchanges: one request, its reply's head, and its body streamed in
// pieces to the caller. TLS is verified against the system's certificates.
// Every exchange has its own connection; nothing is shared between calls, so
// any thread may make one at any time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorum::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// What a redirect reply leads to.
enum class HttpRedirects {
  Follow,      // any http or https address
  SameOrigin,  // only the same scheme, host and port; another origin fails the exchange
  Refuse,      // a redirect fails the exchange
};

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent with POST
  // The limit for the whole exchange, redirects and the reply body included.
  std::chrono::milliseconds timeout{30000};
  // A reply body longer than this fails the exchange.
  std::uint64_t body_limit = UINT64_MAX;
  // The largest piece of body handed to the caller at once.
  std::size_t chunk_size = 65536;
  HttpRedirects redirects = HttpRedirects::Follow;
};

// The head of the final reply (after redirects).
struct HttpReplyHead {
  int status = 0;
  // The Content-Length header as sent, when there was one; the caller decides
  // what it makes of it.
  std::optional<std::string> content_length;
  std::string content_type;
  std::string url;  // the address that answered
};

struct HttpError {
  std::string text;
  int status = 0;    // the reply's status when the server answered with an error status, else 0
  std::string body;  // the start of such a reply's body (at most 64 KiB), for services that explain there
};

// Called once with the final reply's head, before any body. An error stops
// the exchange and becomes its error.
using HttpHeadFn = std::function<std::expected<void, std::string>(const HttpReplyHead&)>;
// Called with each non-empty piece of the body, in order. An error stops the
// exchange and becomes its error.
using HttpBodyFn = std::function<std::expected<void, std::string>(std::string_view piece)>;

// One exchange. A reply with a status of 400 or more is a failed exchange;
// so are a body longer than the limit, a body that ends before its announced
// length, a time-out and a broken connection.
std::expected<HttpReplyHead, HttpError> http_exchange(const HttpRequest& request, const HttpHeadFn& on_head,
                                                      const HttpBodyFn& on_body);

// The reply body read whole, through the request's limit.
std::expected<std::string, HttpError> http_fetch(const HttpRequest& request);

// The absolute address a Location header names, against the address it came from.
std::optional<std::string> resolve_http_location(std::string_view base, std::string_view location);

// "scheme://host:port" of an http or https address, with the scheme's default
// port written out and the scheme and host in lower case; none for any other.
std::optional<std::string> http_origin(std::string_view url);

}  // namespace velorum::platform
