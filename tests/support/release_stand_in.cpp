// A stand-in for the release service, for tests and benches: serves the files
// of a folder over HTTP on 127.0.0.1 and the failures a client must survive.
//
//   release_stand_in --root <folder>
//
// Prints the port it listens on, one line, then serves until it is ended.
// A path is looked up under the folder; in files named "releases" or ending in
// ".json", "{base}" is replaced by this server's own address, so release
// lists can point at assets served here. Prefixes of the path ask for a
// failure or a special reply (they combine, outermost first):
//   /status/<code>/...   that status with a short body
//   /redirect/...        302 to the rest of the path, as a relative address
//   /redirect-away/...   302 to the rest on another origin (localhost)
//   /stall/<ms>/...      half of the body, a pause, then the rest
//   /cut/...             the full length announced, half of the body, then the connection closed
//   /chunked/...         no Content-Length (chunked)
//   /bytes/<n>           n bytes of a fixed pattern
//   /echo                the request's method, headers and body as JSON
//   /requests            every request so far (method, path, User-Agent, Accept) as JSON
#include <httplib.h>

#include "ends_with_its_test.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
  bool stall = false;
  int stall_ms = 0;
  bool cut = false;
  bool chunked = false;
};

struct Site {
  fs::path root;
  int port = 0;
  std::mutex lock;
  nlohmann::json requests = nlohmann::json::array();

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

bool take_prefix(std::string& path, const std::string& prefix) {
  if (path.rfind(prefix, 0) != 0) return false;
  path.erase(0, prefix.size() - 1);  // keep the leading '/'
  return true;
}

// A number segment at the front of the path ("/500/rest" -> 500, "/rest").
long take_number(std::string& path) {
  std::size_t end = path.find('/', 1);
  const std::string digits = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  path = end == std::string::npos ? "/" : path.substr(end);
  try {
    return std::stol(digits);
  } catch (...) {
    return 0;
  }
}

std::shared_ptr<std::string> read_file(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) return nullptr;
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(size), '\0');
  in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes->size())) return nullptr;
  return bytes;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void send_body(httplib::Response& res, std::shared_ptr<std::string> body, const std::string& type,
               const Options& options) {
  if (!options.stall && !options.cut && !options.chunked) {
    res.set_content(*body, type);
    return;
  }
  const std::size_t size = body->size();
  const std::size_t half = size / 2;
  if (options.chunked) {
    res.set_chunked_content_provider(type, [body, half, options](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0 && half > 0) return sink.write(body->data(), half);
      if (options.stall) std::this_thread::sleep_for(std::chrono::milliseconds(options.stall_ms));
      if (offset < body->size()) sink.write(body->data() + offset, body->size() - offset);
      sink.done();
      return true;
    });
    return;
  }
  res.set_content_provider(size, type,
                           [body, half, options](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset < half)
                               return sink.write(body->data() + offset, std::min(length, half - offset));
                             if (options.cut) return false;
                             if (offset == half && options.stall) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(options.stall_ms));
                             }
                             return sink.write(body->data() + offset, length);
                           });
}

void serve(Site& site, const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard hold(site.lock);
    site.requests.push_back({{"method", req.method},
                             {"path", req.path},
                             {"user_agent", req.get_header_value("User-Agent")},
                             {"accept", req.get_header_value("Accept")}});
  }
  std::string path = req.path;
  Options options;
  for (;;) {
    if (take_prefix(path, "/status/")) {
      res.status = static_cast<int>(take_number(path));
      res.set_content("stand-in: status " + std::to_string(res.status), "text/plain");
      return;
    }
    if (take_prefix(path, "/redirect/")) {
      res.set_redirect(path, 302);
      return;
    }
    if (take_prefix(path, "/redirect-away/")) {
      res.set_redirect("http://localhost:" + std::to_string(site.port) + path, 302);
      return;
    }
    if (take_prefix(path, "/stall/")) {
      options.stall = true;
      options.stall_ms = static_cast<int>(take_number(path));
      continue;
    }
    if (take_prefix(path, "/cut/")) {
      options.cut = true;
      continue;
    }
    if (take_prefix(path, "/chunked/")) {
      options.chunked = true;
      continue;
    }
    break;
  }
  if (path == "/echo") {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[lower] = value;
    }
    nlohmann::json echo{{"method", req.method}, {"headers", headers}, {"body", req.body}};
    send_body(res, std::make_shared<std::string>(echo.dump()), "application/json", options);
    return;
  }
  if (path == "/requests") {
    std::lock_guard hold(site.lock);
    res.set_content(site.requests.dump(), "application/json");
    return;
  }
  if (take_prefix(path, "/bytes/")) {
    const long count = take_number(path);
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    auto body = std::make_shared<std::string>();
    body->reserve(static_cast<std::size_t>(count));
    while (body->size() + alphabet.size() <= static_cast<std::size_t>(count)) body->append(alphabet);
    body->append(alphabet, 0, static_cast<std::size_t>(count) - body->size());
    send_body(res, body, "application/octet-stream", options);
    return;
  }
  const fs::path file = site.root / fs::path(path.substr(1)).lexically_normal();
  if (path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
    res.status = 404;
    res.set_content("stand-in: no such file", "text/plain");
    return;
  }
  auto body = read_file(file);
  if (!body) {
    res.status = 500;
    res.set_content("stand-in: unreadable file", "text/plain");
    return;
  }
  const std::string name = file.filename().string();
  const bool document = name == "releases" || file.extension() == ".json";
  if (document) replace_all(*body, "{base}", site.base());
  send_body(res, body, document ? "application/json" : "application/octet-stream", options);
}

}  // namespace

int main(int argc, char** argv) {
  Site site;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--root") site.root = argv[i + 1];
  }
  if (site.root.empty()) {
    std::fprintf(stderr, "usage: release_stand_in --root <folder>\n");
    return 2;
  }
  httplib::Server server;
  auto handler = [&site](const httplib::Request& req, httplib::Response& res) { serve(site, req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  site.port = server.bind_to_any_port("127.0.0.1");
  if (site.port <= 0) {
    std::fprintf(stderr, "release_stand_in: cannot listen on 127.0.0.1\n");
    return 1;
  }
  velorum::test::end_with_the_test();
  std::printf("%d\n", site.port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
