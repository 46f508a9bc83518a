#pragma once
// The stand-in release service (release_stand_in.cpp) started for a test: a
// real HTTP server on 127.0.0.1 serving a folder the test fills, ended when
// the test ends. Tests find the program through RELEASE_STAND_IN.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace velorum::test {

class ReleaseStandIn {
 public:
  // Serves `root`; the stand-in's output goes to a file beside it.
  explicit ReleaseStandIn(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
    const auto output_path = root_.parent_path() / (root_.filename().string() + "-server.txt");
    auto output = platform::OutputFile::create(output_path);
    if (!output) {
      ADD_FAILURE() << output.error();
      return;
    }
    auto started =
        platform::start_process({.program = RELEASE_STAND_IN, .args = {"--root", root_.string()}, .output = &*output});
    if (!started) {
      ADD_FAILURE() << "the stand-in did not start: " << started.error();
      return;
    }
    child_.emplace(std::move(*started));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_text(output_path);
      if (const auto end = text.find('\n'); end != std::string::npos) {
        port_ = std::stoi(text.substr(0, end));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the stand-in printed no port";
  }
  ~ReleaseStandIn() {
    if (child_) {
      (void)child_->terminate(0);
      (void)child_->wait();
    }
  }
  ReleaseStandIn(const ReleaseStandIn&) = delete;
  ReleaseStandIn& operator=(const ReleaseStandIn&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return base() + std::string(path); }
  // Writes a file the stand-in then serves at "/<relative>".
  void put(std::string_view relative, std::string_view bytes) const { write_text(root_ / relative, bytes); }

 private:
  std::filesystem::path root_;
  std::optional<platform::ChildProcess> child_;
  int port_ = 0;
};

}  // namespace velorum::test
