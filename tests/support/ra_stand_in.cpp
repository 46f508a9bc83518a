// A stand-in for the achievement service, for tests: answers POSTs to any
// path ending in "/dorequest.php" on 127.0.0.1 by the request type (the form
// value "r"), with replies the test scripts, and records every request.
//
//   ra_stand_in [--script <file.json>]
//
// Prints the port it listens on, one line, then serves until it is ended.
//
// A reply is a JSON object; every key may be left out:
//   status        the HTTP status (200)
//   body          the body text ("")
//   body_hex      the body as hex bytes, for bodies that are not text
//   filler        a body of this many bytes of "a" instead
//   content_type  ("application/json")
//   delay_ms      a pause before the reply's head
//   hold          true: the reply waits until POST /control/release
//   redirect      a Location to send with the status (302 when no status is given)
//
// Control, as JSON:
//   POST /control/script    {"r": type, "replies": [reply, ...], "standing": reply}
//                           queues replies for the type, used once each in order,
//                           then the standing reply (none: 500 "no reply scripted")
//   POST /control/release   lets every held reply go
//   POST /control/reset     forgets the script and the records
//   GET  /control/requests  every request so far: [{method, path, headers: [[name,
//                           value], ...], body, form: [[name, value], ...]}]
//   GET  /control/waiting   how many replies are held
// The --script file holds a list of /control/script objects.
#include <httplib.h>

#include "ends_with_its_test.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace {

using nlohmann::json;

struct Site {
  std::mutex lock;
  std::condition_variable released_signal;
  std::uint64_t released = 0;
  int waiting = 0;
  std::map<std::string, std::deque<json>> queued;
  std::map<std::string, json> standing;
  json requests = json::array();
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one form part; a "+" stays a "+", as the launcher never
// writes one for a space.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

json parse_form(const std::string& body) {
  json form = json::array();
  std::size_t at = 0;
  while (at <= body.size() && !body.empty()) {
    std::size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string part = body.substr(at, end - at);
    const std::size_t eq = part.find('=');
    form.push_back({percent_decode(part.substr(0, eq)),
                    eq == std::string::npos ? std::string() : percent_decode(part.substr(eq + 1))});
    at = end + 1;
  }
  return form;
}

std::string form_value(const json& form, const std::string& name) {
  for (const auto& pair : form) {
    if (pair[0] == name) return pair[1];
  }
  return {};
}

void add_script(Site& site, const json& script) {
  const std::string type = script.value("r", "");
  if (script.contains("replies")) {
    for (const auto& reply : script["replies"]) site.queued[type].push_back(reply);
  }
  if (script.contains("standing")) site.standing[type] = script["standing"];
}

std::optional<json> next_reply(Site& site, const std::string& type) {
  auto& queue = site.queued[type];
  if (!queue.empty()) {
    json reply = queue.front();
    queue.pop_front();
    return reply;
  }
  if (auto it = site.standing.find(type); it != site.standing.end()) return it->second;
  return std::nullopt;
}

void send(const json& reply, httplib::Response& res) {
  std::string body = reply.value("body", "");
  if (reply.contains("body_hex")) {
    const std::string hex = reply["body_hex"];
    body.clear();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      body += static_cast<char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1]));
    }
  }
  if (reply.contains("filler")) body.assign(reply["filler"].get<std::size_t>(), 'a');
  if (reply.contains("redirect")) {
    res.set_redirect(reply["redirect"].get<std::string>(), reply.value("status", 302));
    return;
  }
  res.status = reply.value("status", 200);
  res.set_content(body, reply.value("content_type", "application/json"));
}

void serve(Site& site, const httplib::Request& req, httplib::Response& res) {
  const json form = parse_form(req.body);
  json headers = json::array();
  for (const auto& [name, value] : req.headers) headers.push_back({name, value});
  std::optional<json> reply;
  {
    std::lock_guard hold(site.lock);
    site.requests.push_back(
        {{"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}, {"form", form}});
    const bool service = req.path.size() >= 14 && req.path.ends_with("/dorequest.php");
    if (service) reply = next_reply(site, form_value(form, "r"));
    if (!service) {
      res.status = 404;
      res.set_content("stand-in: not the service's address", "text/plain");
      return;
    }
  }
  if (!reply) {
    res.status = 500;
    res.set_content("stand-in: no reply scripted for r=" + form_value(form, "r"), "text/plain");
    return;
  }
  if (reply->value("hold", false)) {
    std::unique_lock hold(site.lock);
    const std::uint64_t seen = site.released;
    site.waiting += 1;
    site.released_signal.wait_for(hold, std::chrono::seconds(60), [&] { return site.released != seen; });
    site.waiting -= 1;
  }
  if (const int delay = reply->value("delay_ms", 0); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  send(*reply, res);
}

void control(Site& site, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard hold(site.lock);
  if (req.path == "/control/requests") {
    res.set_content(site.requests.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  } else if (req.path == "/control/waiting") {
    res.set_content(std::to_string(site.waiting), "text/plain");
  } else if (req.path == "/control/release") {
    site.released += 1;
    site.released_signal.notify_all();
  } else if (req.path == "/control/reset") {
    site.queued.clear();
    site.standing.clear();
    site.requests = json::array();
  } else if (req.path == "/control/script") {
    const json script = json::parse(req.body, nullptr, false);
    if (!script.is_object()) {
      res.status = 400;
      return;
    }
    add_script(site, script);
  } else {
    res.status = 404;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Site site;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != "--script") continue;
    std::ifstream in(argv[i + 1]);
    std::stringstream text;
    text << in.rdbuf();
    const json scripts = json::parse(text.str(), nullptr, false);
    if (!scripts.is_array()) {
      std::fprintf(stderr, "ra_stand_in: %s is not a JSON list of scripts\n", argv[i + 1]);
      return 2;
    }
    for (const auto& script : scripts) add_script(site, script);
  }
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.Get("/control/.*", [&site](const httplib::Request& req, httplib::Response& res) { control(site, req, res); });
  server.Post("/control/.*", [&site](const httplib::Request& req, httplib::Response& res) { control(site, req, res); });
  auto handler = [&site](const httplib::Request& req, httplib::Response& res) { serve(site, req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "ra_stand_in: cannot listen on 127.0.0.1\n");
    return 1;
  }
  velorum::test::end_with_the_test();
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
