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

#include "support/built_paths.h"
#include "support/loopback_service.h"

namespace velorum::test {

class ReleaseStandIn {
 public:
  // Serves `root`; the stand-in's output goes to a file beside it.
  explicit ReleaseStandIn(std::filesystem::path root)
      : root_((std::filesystem::create_directories(root), std::move(root))),
        service_(RELEASE_STAND_IN, {"--root", root_.string()},
                 root_.parent_path() / (root_.filename().string() + "-server.txt")) {}

  const std::filesystem::path& root() const { return root_; }
  std::string base() const { return service_.base(); }
  std::string url(std::string_view path) const { return base() + std::string(path); }
  // Writes a file the stand-in then serves at "/<relative>".
  void put(std::string_view relative, std::string_view bytes) const { write_text(root_ / relative, bytes); }

 private:
  std::filesystem::path root_;
  LoopbackService service_;
};

}  // namespace velorum::test
