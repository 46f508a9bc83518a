#pragma once
// A stand-in HTTP service program started for a test: it prints its port on
// its first output line and serves on 127.0.0.1 until the test ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace velorum::test {

class LoopbackService {
 public:
  // Starts `program` with `args`; its output goes to `output_path`.
  LoopbackService(const std::filesystem::path& program, std::vector<std::string> args,
                  const std::filesystem::path& output_path) {
    auto output = platform::OutputFile::create(output_path);
    if (!output) {
      ADD_FAILURE() << output.error();
      return;
    }
    auto started = platform::start_process({.program = program, .args = std::move(args), .output = &*output});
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
  ~LoopbackService() {
    if (child_) {
      (void)child_->terminate(0);
      (void)child_->wait();
    }
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::optional<platform::ChildProcess> child_;
  int port_ = 0;
};

}  // namespace velorum::test
