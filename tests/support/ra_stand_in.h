#pragma once
// The stand-in achievement service (ra_stand_in.cpp) started for a test: a
// real HTTP server on 127.0.0.1, ended when the test ends. Tests find the
// program through RA_STAND_IN and script it through its control addresses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http.h"
#include "support/built_paths.h"
#include "support/loopback_service.h"

namespace velorum::test {

class RaStandIn {
 public:
  // The stand-in's output goes to a file in `folder`.
  explicit RaStandIn(const std::filesystem::path& folder)
      : service_((std::filesystem::create_directories(folder), RA_STAND_IN), {}, folder / "ra-stand-in.txt") {}

  int port() const { return service_.port(); }
  std::string base() const { return service_.base(); }

  // Replies for one request type, used once each in order.
  void queue(std::string_view type, const nlohmann::json& replies) const {
    control("script", {{"r", type}, {"replies", replies}});
  }
  // The reply for one request type once the queued ones are used.
  void standing(std::string_view type, const nlohmann::json& reply) const {
    control("script", {{"r", type}, {"standing", reply}});
  }
  void release() const { control("release", nlohmann::json::object()); }
  void reset() const { control("reset", nlohmann::json::object()); }
  int waiting() const { return std::stoi(get("waiting")); }
  // Every request so far: {method, path, headers, body, form}.
  nlohmann::json requests() const { return nlohmann::json::parse(get("requests")); }

  // Waits until `count` replies are held by `hold`.
  bool wait_for_held(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void control(std::string_view what, const nlohmann::json& body) const {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = base() + "/control/" + std::string(what);
    request.body = body.dump();
    auto done = platform::http_fetch(request);
    if (!done) ADD_FAILURE() << "stand-in control " << what << ": " << done.error().text;
  }
  std::string get(std::string_view what) const {
    platform::HttpRequest request;
    request.url = base() + "/control/" + std::string(what);
    auto done = platform::http_fetch(request);
    if (!done) {
      ADD_FAILURE() << "stand-in control " << what << ": " << done.error().text;
      return "0";
    }
    return *done;
  }

  LoopbackService service_;
};

}  // namespace velorum::test
