// HTTP exchanges against the stand-in release service on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http.h"
#include "support/release_stand_in.h"

namespace velorum::platform {
namespace {

using test::ReleaseStandIn;
using test::TempDir;

// Sends real requests over loopback to a local test server and checks what http_exchange and
// http_fetch make of the replies. http_exchange passes the head to one callback and the body in
// pieces to another, and either can stop it with its own error; http_fetch returns the body as one
// string. get() builds the requests for that server, whose paths, such as /status, /stall or
// /redirect, choose how it behaves. The last tests use no server: they cover a refused connection,
// an address of another scheme, and how locations and origins are worked out.
class HttpExchange : public ::testing::Test {
 protected:
  HttpExchange() : server_(dir_ / "site") {
    server_.put("files/hello.txt", "hello, loopback");
    server_.put("files/releases", R"({"asset": "{base}/files/hello.txt"})");
  }

  // Answers a fresh request by value, so a test can change its method, limits or redirect policy
  // without touching another's. The ten seconds keep a hung exchange from holding up the run.
  HttpRequest get(std::string_view path) const {
    HttpRequest request;
    request.url = server_.url(path);
    request.timeout = std::chrono::seconds(10);
    return request;
  }

  // Must stay declared before server_: members are built in this order and destroyed in reverse,
  // and the server is given a path inside this folder.
  TempDir dir_;
  ReleaseStandIn server_;
};

TEST_F(HttpExchange, GetsABodyWithItsHeadAndSendsTheGivenHeaders) {
  // Optional, so that a head callback that never ran is told apart from one that got an empty
  // head.
  std::optional<HttpReplyHead> seen;
  std::string body;
  auto done = http_exchange(
      get("/files/hello.txt"),
      [&](const HttpReplyHead& head) -> std::expected<void, std::string> {
        seen = head;
        return {};
      },
      [&](std::string_view piece) -> std::expected<void, std::string> {
        body += piece;
        return {};
      });
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(body, "hello, loopback");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, 200);
  // The length is the header's text, not a number: "hello, loopback" has 15 characters.
  EXPECT_EQ(seen->content_length, "15");
  EXPECT_EQ(done->url, server_.url("/files/hello.txt"));

  auto request = get("/echo");
  request.headers = {{"User-Agent", "Velorum-launcher"}, {"Accept", "application/vnd.github+json"}};
  auto echoed = http_fetch(request);
  ASSERT_TRUE(echoed) << echoed.error().text;
  const auto json = nlohmann::json::parse(*echoed);
  EXPECT_EQ(json["method"], "GET");
  // The echo lists header names in lower case, whatever case they were sent in.
  EXPECT_EQ(json["headers"]["user-agent"], "Velorum-launcher");
  EXPECT_EQ(json["headers"]["accept"], "application/vnd.github+json");
}

TEST_F(HttpExchange, PostsAFormBody) {
  auto request = get("/echo");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "r=login&u=player&p=secret%20word";
  auto echoed = http_fetch(request);
  ASSERT_TRUE(echoed) << echoed.error().text;
  const auto json = nlohmann::json::parse(*echoed);
  EXPECT_EQ(json["method"], "POST");
  // The body must arrive as given: %20 is neither decoded to a space nor encoded again to %2520.
  EXPECT_EQ(json["body"], "r=login&u=player&p=secret%20word");
  EXPECT_EQ(json["headers"]["content-type"], "application/x-www-form-urlencoded");
}

TEST_F(HttpExchange, AnErrorStatusFailsWithTheStatusAndTheStartOfItsBody) {
  for (int status : {404, 500}) {
    bool body_seen = false;
    // The empty braces pass no head callback, which the exchange accepts.
    auto done = http_exchange(get("/status/" + std::to_string(status) + "/files/hello.txt"), {},
                              [&](std::string_view) -> std::expected<void, std::string> {
                                body_seen = true;
                                return {};
                              });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, status);
    EXPECT_EQ(done.error().body, "stand-in: status " + std::to_string(status));
    EXPECT_NE(done.error().text.find("HTTP status " + std::to_string(status)), std::string::npos) << done.error().text;
    // An error reply's body goes into the error and not to the callback, so a caller that saves
    // the pieces never stores an error page as its download.
    EXPECT_FALSE(body_seen);
  }
  auto missing = http_fetch(get("/files/none.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
}

TEST_F(HttpExchange, RedirectsFollowTheRequestsPolicy) {
  auto followed = http_fetch(get("/redirect/files/hello.txt"));
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(*followed, "hello, loopback");

  auto away = get("/redirect-away/files/hello.txt");
  // The default policy follows even to another site. This success also shows that the target
  // works, so the refusal below comes from the policy alone.
  auto followed_away = http_fetch(away);
  ASSERT_TRUE(followed_away) << followed_away.error().text;

  away.redirects = HttpRedirects::SameOrigin;
  auto refused_away = http_fetch(away);
  ASSERT_FALSE(refused_away);
  EXPECT_NE(refused_away.error().text.find("another site"), std::string::npos) << refused_away.error().text;

  auto same = get("/redirect/files/hello.txt");
  same.redirects = HttpRedirects::SameOrigin;
  EXPECT_TRUE(http_fetch(same));
  // The same redirect that SameOrigin has just followed fails under Refuse.
  same.redirects = HttpRedirects::Refuse;
  EXPECT_FALSE(http_fetch(same));
}

TEST_F(HttpExchange, APostRedirectedWith302GoesOnAsAGet) {
  auto request = get("/redirect/echo");
  request.method = "POST";
  request.body = "a=1";
  auto echoed = http_fetch(request);
  ASSERT_TRUE(echoed) << echoed.error().text;
  // The echo describes the request that reached it after the redirect, so this is the method of
  // the second request, not of the first.
  EXPECT_EQ(nlohmann::json::parse(*echoed)["method"], "GET");
}

TEST_F(HttpExchange, AStallPastTheTimeOutFails) {
  auto request = get("/stall/3000/bytes/1000");
  request.timeout = std::chrono::milliseconds(800);
  const auto started = std::chrono::steady_clock::now();
  auto done = http_fetch(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().status, 0);
  // Below the 3000 asked of the stall, so the exchange was ended by its own time-out and not by
  // the server going on.
  EXPECT_LT(took, std::chrono::milliseconds(2800));
}

TEST_F(HttpExchange, ACutConnectionOrAShortBodyFails) {
  auto cut = http_fetch(get("/cut/bytes/100000"));
  ASSERT_FALSE(cut);
  // Status 0 tells a broken transfer from an error that the server answered, such as the 404
  // above.
  EXPECT_EQ(cut.error().status, 0);
}

TEST_F(HttpExchange, AChunkedReplyHasNoLengthAndArrivesWhole) {
  // Starts with a value, so finding it empty afterwards proves that the head callback ran and saw
  // no length.
  std::optional<std::string> length = "unset";
  std::string body;
  auto done = http_exchange(
      get("/chunked/bytes/70000"),
      [&](const HttpReplyHead& head) -> std::expected<void, std::string> {
        length = head.content_length;
        return {};
      },
      [&](std::string_view piece) -> std::expected<void, std::string> {
        body += piece;
        return {};
      });
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_FALSE(length);
  EXPECT_EQ(body.size(), 70000u);
}

TEST_F(HttpExchange, TheBodyLimitAndTheChunkSizeHold) {
  auto at_limit = get("/bytes/5000");
  // A body of exactly the limit still passes; the request for 5001 bytes further down is the first
  // size refused.
  at_limit.body_limit = 5000;
  at_limit.chunk_size = 1000;
  std::vector<std::size_t> pieces;
  auto done = http_exchange(at_limit, {}, [&](std::string_view piece) -> std::expected<void, std::string> {
    pieces.push_back(piece.size());
    return {};
  });
  ASSERT_TRUE(done) << done.error().text;
  std::size_t total = 0;
  for (auto size : pieces) {
    // Pieces may be smaller than the chunk size, so only their upper bound and their sum are
    // fixed, not their number.
    EXPECT_LE(size, 1000u);
    total += size;
  }
  EXPECT_EQ(total, 5000u);

  auto over = get("/bytes/5001");
  over.body_limit = 5000;
  auto refused = http_fetch(over);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("limit of 5000 bytes"), std::string::npos) << refused.error().text;
}

TEST_F(HttpExchange, TheCallerStopsAnExchangeWithItsOwnError) {
  auto done = http_exchange(get("/bytes/100000"), {}, [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected("disk full");
  });
  ASSERT_FALSE(done);
  // The callback's text comes back unchanged, without the address in front, so a caller can show
  // or compare its own message.
  EXPECT_EQ(done.error().text, "disk full");
  // The head callback can stop the exchange too, here with no body callback given at all.
  auto refused_head = http_exchange(
      get("/bytes/10"),
      [](const HttpReplyHead&) -> std::expected<void, std::string> { return std::unexpected("no file"); }, {});
  ASSERT_FALSE(refused_head);
  EXPECT_EQ(refused_head.error().text, "no file");
}

TEST(HttpExchangeWithoutServer, NoServerAndNoHttpAddressFail) {
  HttpRequest request;
  // Nothing is expected to listen on this port, so the connection itself fails.
  request.url = "http://127.0.0.1:9/nothing";
  request.timeout = std::chrono::seconds(5);
  auto unreached = http_fetch(request);
  ASSERT_FALSE(unreached);
#ifndef _WIN32
  // The transport's reason once, without how long the attempt took.
  EXPECT_EQ(unreached.error().text, "http://127.0.0.1:9/nothing: Failed to connect to 127.0.0.1 port 9");
#endif
  request.url = "ftp://127.0.0.1/file";
  auto refused = http_fetch(request);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("not an http or https address"), std::string::npos);
}

TEST(HttpAddresses, LocationsResolveAgainstTheirBase) {
  struct Case {
    std::string_view base, location, expected;
  };
  // A location replaces only what it names. "z?k=2" takes the place of y, "../z" climbs from /x/
  // to the root, "//b.example/p" keeps just the scheme, and "?r=2" keeps the path but drops the
  // old q=1. Results are also normalised: the scheme becomes lower case, "/./" disappears and the
  // fragment is cut off.
  const Case cases[] = {
      {"http://a.example/x/y?q=1", "/z", "http://a.example/z"},
      {"http://a.example/x/y", "z?k=2", "http://a.example/x/z?k=2"},
      {"http://a.example/x/y", "../z", "http://a.example/z"},
      {"http://a.example/x/y", "//b.example/p", "http://b.example/p"},
      {"https://a.example/x", "HTTPS://c.example:8443/d/./e", "https://c.example:8443/d/e"},
      {"http://a.example/x/y?q=1", "?r=2", "http://a.example/x/y?r=2"},
      {"http://a.example", "p#frag", "http://a.example/p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_http_location(c.base, c.location), std::string(c.expected)) << c.base << " + " << c.location;
  }
  // A base that is no address gives no result, even when the location alone looks usable.
  EXPECT_FALSE(resolve_http_location("not a url", "/x"));
}

TEST(HttpAddresses, OriginsWriteTheDefaultPort) {
  EXPECT_EQ(http_origin("https://API.example.com/repos"), "https://api.example.com:443");
  EXPECT_EQ(http_origin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
  EXPECT_EQ(http_origin("http://[::1]/x"), "http://[::1]:80");
  // A user name is not part of the origin and is dropped.
  EXPECT_EQ(http_origin("http://user@host.example/x"), "http://host.example:80");
  // An address that is not http or https has no origin here.
  EXPECT_FALSE(http_origin("file:///etc/passwd"));
}

}  // namespace
}  // namespace velorum::platform
