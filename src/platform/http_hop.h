#pragma once
// One request and its one reply, as each backend makes it: no redirect is
// followed and nothing is counted here. The shared code (http.cpp) follows
// redirects, keeps the limits and turns replies into answers.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

namespace velorum::platform::detail {

struct HttpHop {
  std::string method;
  std::string url;
  const std::vector<HttpHeader>* headers = nullptr;
  const std::string* body = nullptr;  // sent when the method is POST
  std::chrono::milliseconds timeout{0};
  std::size_t chunk_size = 65536;
};

struct HttpHopHead {
  int status = 0;
  std::optional<std::string> content_length;
  std::optional<std::string> location;
  std::string content_type;
};

// The backend calls `on_head` once, when the reply's head is complete (also
// for a reply without a body), and `on_body` with each piece of the body, no
// piece longer than the hop's chunk size. Either returns false to stop the
// exchange there; the hop then ends without an error of its own.
using HopHeadFn = std::function<bool(const HttpHopHead&)>;
using HopBodyFn = std::function<bool(std::string_view)>;

// An error is the transport's own text: no connection, a time-out, a
// connection cut in the middle of the reply, a TLS failure.
std::expected<void, std::string> http_hop(const HttpHop& hop, const HopHeadFn& on_head, const HopBodyFn& on_body);

}  // namespace velorum::platform::detail
