/*
 * Carries out an HTTP request across its redirects, with one call of detail::http_hop for each
 * address tried, all under a single deadline. Two callbacks sort what a hop delivers: a redirect's
 * target is resolved, the body of a failing status is kept for the error, and other replies go to
 * the caller's own functions. After the hop, the loop reads the state they left and returns an
 * error, moves on to the next address or returns the final head. Addresses are split, resolved and
 * compared as text by the helpers above it, and http_fetch gathers the pieces into one string.
 */
#include "platform/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/http_hop.h"

namespace velorum::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The loop counts from 0 up to and including this, so up to eleven requests are sent and the
// eleventh redirect is an error.
constexpr int kMostRedirects = 10;
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 may be; hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // as written
  std::string path;       // from the first '/' up to '?' or '#'; may be empty
  std::string query;      // with its '?', may be empty
};

std::optional<UrlParts> split_url(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  // The fragment goes first, so that a '/' or '?' inside it cannot be taken for the path or the
  // query. For Host/a?b=1#c the parts are Host, /a and ?b=1.
  rest = rest.substr(0, rest.find('#'));
  const auto end = rest.find_first_of("/?");
  parts.authority = std::string(rest.substr(0, end));
  if (parts.authority.empty()) return std::nullopt;
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  const auto query = rest.find('?');
  parts.path = std::string(rest.substr(0, query));
  if (query != std::string_view::npos) parts.query = std::string(rest.substr(query));
  return parts;
}

// The address without its query, for messages: a query may carry a token.
std::string address_for_messages(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return "(an address that is not http or https)";
  return fmt::format("{}://{}{}", parts->scheme, parts->authority, parts->path);
}

// Removes "." and ".." segments from an absolute path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t at = 1;
  bool trailing_slash = false;
  // Runs once more when `at` equals the size, so a path ending in '/' yields a last empty segment,
  // which puts that slash back: /a/ stays /a/.
  while (at <= path.size()) {
    auto next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    const auto segment = path.substr(at, next - at);
    trailing_slash = false;
    if (segment == "..") {
      // A ".." with nothing left above it is dropped, so the path cannot climb over its root. As a
      // last segment it leaves a slash: /a/b/.. becomes /a/.
      if (!kept.empty()) kept.pop_back();
      trailing_slash = true;
    } else if (segment == ".") {
      trailing_slash = true;
    } else {
      kept.push_back(segment);
    }
    at = next + 1;
  }
  std::string out;
  for (const auto& segment : kept) {
    out += '/';
    out += segment;
  }
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Brings an address to scheme, host and port in one spelling, so that two origins can be compared
// as strings. The user part before the last '@' is left out and a missing port is filled in.
std::optional<std::string> http_origin(std::string_view url) {
  auto parts = split_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  std::string host =
      parts->authority.substr(parts->authority.rfind('@') == std::string::npos ? 0 : parts->authority.rfind('@') + 1);
  host = lower(host);
  // A port is what follows the last ':' outside an IPv6 literal.
  const auto bracket = host.rfind(']');
  const auto colon = host.rfind(':');
  // In [::1] the last ':' lies before the ']' and is part of the address, so the default port is
  // added; in [::1]:8080 it lies after and the port stays.
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    // A ':' with nothing behind it, handled in the next branch, means the default port too and
    // gets just the digits.
    host += parts->scheme == "https" ? ":443" : ":80";
  } else if (colon + 1 == host.size()) {
    host += parts->scheme == "https" ? "443" : "80";
  }
  return fmt::format("{}://{}", parts->scheme, host);
}

// Gives the absolute address without its fragment, or none when either text cannot be used. The
// scheme may be any; http_exchange checks it through http_origin.
std::optional<std::string> resolve_http_location(std::string_view base, std::string_view location) {
  auto from = split_url(base);
  if (!from) return std::nullopt;
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
  if (location.empty()) return std::nullopt;
  const auto scheme_end = location.find("://");
  const auto first_delimiter = location.find_first_of("/?#");
  if (scheme_end != std::string_view::npos &&
      (first_delimiter == std::string_view::npos || scheme_end < first_delimiter)) {
    auto target = split_url(location);
    if (!target) return std::nullopt;
    return fmt::format("{}://{}{}{}", target->scheme, target->authority,
                       remove_dot_segments(target->path.empty() ? "/" : target->path), target->query);
  }
  // With the base's scheme in front, the second call takes the absolute branch, so this recurses
  // only once.
  if (location.starts_with("//")) return resolve_http_location(base, from->scheme + ":" + std::string(location));
  location = location.substr(0, location.find('#'));
  const auto query = location.find('?');
  std::string path(location.substr(0, query));
  std::string query_text = query == std::string_view::npos ? "" : std::string(location.substr(query));
  // A location of only a query keeps the base's path and replaces its query; one of only a
  // fragment keeps both.
  if (path.empty()) {
    path = from->path.empty() ? "/" : from->path;
    if (query_text.empty()) query_text = from->query;
  } else if (!path.starts_with('/')) {
    const std::string& base_path = from->path.empty() ? std::string("/") : from->path;
    // The base's last segment gives way to the location: c against /a/b becomes /a/c, and against
    // /a/b/ it becomes /a/b/c.
    path = base_path.substr(0, base_path.rfind('/') + 1) + path;
  }
  return fmt::format("{}://{}{}{}", from->scheme, from->authority, remove_dot_segments(path), query_text);
}

std::expected<HttpReplyHead, HttpError> http_exchange(const HttpRequest& request, const HttpHeadFn& on_head,
                                                      const HttpBodyFn& on_body) {
  // Set once for the whole exchange: every redirect leaves less time for the next hop.
  const auto deadline = Clock::now() + request.timeout;
  std::string method = request.method;
  std::string url = request.url;
  std::string body = request.body;
  // The origin of the first address, which SameOrigin compares every redirect with, not that of
  // the hop before.
  const auto origin = http_origin(url);
  if (!origin) return std::unexpected(HttpError{fmt::format("{} is not an http or https address", url)});

  for (int hop = 0; hop <= kMostRedirects; ++hop) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const std::string where = address_for_messages(url);
    if (remaining.count() <= 0) {
      return std::unexpected(HttpError{fmt::format("{}: no reply within {} ms", where, request.timeout.count())});
    }

    // Fresh for each hop, so the bytes of one reply never count towards the limit or the length of
    // the next.
    detail::HttpHopHead head;
    bool got_head = false;
    std::optional<std::string> redirect_to;
    std::optional<HttpError> stopped;
    HttpError status_error;
    bool failed_status = false;
    std::uint64_t received = 0;

    auto take_head = [&](const detail::HttpHopHead& h) {
      got_head = true;
      head = h;
      if (is_redirect(h.status) && h.location) {
        redirect_to = resolve_http_location(url, *h.location);
        return false;
      }
      // A failing status is not shown to on_head; its body is still read, for the error.
      if (h.status >= 400) {
        failed_status = true;
        return true;
      }
      if (on_head) {
        HttpReplyHead reply{h.status, h.content_length, h.content_type, url};
        if (auto taken = on_head(reply); !taken) {
          stopped = HttpError{taken.error()};
          return false;
        }
      }
      return true;
    };
    auto take_body = [&](std::string_view piece) {
      if (failed_status) {
        // At most the room left is added, so the subtraction cannot wrap: with 65000 bytes held, a
        // piece of 1000 gives 536. Being full then ends the reading.
        status_error.body.append(piece.substr(0, kErrorBodyLimit - status_error.body.size()));
        return status_error.body.size() < kErrorBodyLimit;
      }
      // Counted before the check, so a piece that crosses the limit never reaches on_body. The
      // total is compared with the announced length later.
      received += piece.size();
      if (received > request.body_limit) {
        stopped =
            HttpError{fmt::format("{}: the reply is longer than the limit of {} bytes", where, request.body_limit)};
        return false;
      }
      if (on_body) {
        if (auto taken = on_body(piece); !taken) {
          stopped = HttpError{taken.error()};
          return false;
        }
      }
      return true;
    };

    detail::HttpHop step{method, url, &request.headers, &body, remaining, std::max<std::size_t>(request.chunk_size, 1)};
    auto done = detail::http_hop(step, take_head, take_body);
    // What the callbacks found comes before the hop's own result, which may be a mere consequence
    // of their stopping it. A failing status is thus reported even when its body broke off.
    if (stopped) return std::unexpected(*stopped);
    if (failed_status) {
      status_error.status = head.status;
      status_error.text = fmt::format("{}: HTTP status {}", where, head.status);
      return std::unexpected(status_error);
    }
    // A redirect arrives here after take_head returned false, so it is followed only if the hop
    // reports such a stop as success.
    if (!done) {
      const bool late = Clock::now() >= deadline;
      return std::unexpected(
          HttpError{late ? fmt::format("{}: no complete reply within {} ms", where, request.timeout.count())
                         : fmt::format("{}: {}", where, done.error())});
    }
    if (!got_head) return std::unexpected(HttpError{fmt::format("{}: the server sent no reply", where)});

    if (is_redirect(head.status)) {
      // The target is checked before the redirect policy, so an unusable address gets its own
      // message even under Refuse.
      if (!redirect_to)
        return std::unexpected(HttpError{fmt::format("{}: a redirect without a usable address", where)});
      const auto target_origin = http_origin(*redirect_to);
      if (!target_origin) {
        return std::unexpected(HttpError{fmt::format("{}: a redirect to an address that is not http or https", where)});
      }
      if (request.redirects == HttpRedirects::Refuse) {
        return std::unexpected(HttpError{fmt::format("{}: the server redirected the request", where)});
      }
      if (request.redirects == HttpRedirects::SameOrigin && *target_origin != *origin) {
        return std::unexpected(HttpError{fmt::format("{}: the server redirected the request to another site", where)});
      }
      // As browsers do: 303 always, and 301 and 302 after a POST, go on as GET.
      if (head.status == 303 || ((head.status == 301 || head.status == 302) && method == "POST")) {
        // The change lasts for all later hops. 307 and 308 pass by and repeat the method and body
        // as they were.
        method = "GET";
        body.clear();
      }
      url = *redirect_to;
      continue;
    }
    // Takes the statuses from 300 up that is_redirect does not list, such as 304.
    if (head.status >= 300) {
      return std::unexpected(HttpError{fmt::format("{}: HTTP status {} without a place to go", where, head.status)});
    }

    // A reply that ends before its announced length is broken, whatever the
    // transport made of it.
    if (head.content_length) {
      std::uint64_t announced = 0;
      const auto& text = *head.content_length;
      const auto parsed = std::from_chars(text.data(), text.data() + text.size(), announced);
      // Compared only when the whole text is one number that fits. A reply to HEAD announces a
      // length but brings no body.
      if (parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && received != announced &&
          method != "HEAD") {
        return std::unexpected(
            HttpError{fmt::format("{}: the reply ended after {} of its {} bytes", where, received, announced)});
      }
    }
    return HttpReplyHead{head.status, head.content_length, head.content_type, url};
  }
  return std::unexpected(
      HttpError{fmt::format("{}: more than {} redirects", address_for_messages(request.url), kMostRedirects)});
}

// The string grows no further than request.body_limit, which http_exchange enforces before each
// piece is handed over. On an error the part received is dropped.
std::expected<std::string, HttpError> http_fetch(const HttpRequest& request) {
  std::string body;
  auto done = http_exchange(request, {}, [&body](std::string_view piece) -> std::expected<void, std::string> {
    body.append(piece);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return body;
}

}  // namespace velorum::platform
