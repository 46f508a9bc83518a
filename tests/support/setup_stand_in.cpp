// A stand-in for the launcher's setup program, served by the stand-in release
// service as a release asset. It records how it was started, as JSON, in the
// file that VELORUM_TEST_SETUP_RECORD names:
//   {"arguments": [...], "folder": <working folder>, "parent": <parent pid>}
// then waits up to 30 s for the program that started it to end and records
// again with "outlived_starter": true. Each record replaces the file whole.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

void record(const std::string& file, const nlohmann::json& content) {
  const std::string part = file + ".part";
  std::ofstream(part, std::ios::binary | std::ios::trunc) << content.dump();
  std::filesystem::rename(part, file);
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = std::getenv("VELORUM_TEST_SETUP_RECORD");
  if (!file || !*file) return 2;
  // Read once: a starter that ends between two reads would leave this program
  // waiting for a parent that has already changed.
  const pid_t starter = ::getppid();
  nlohmann::json content{{"arguments", nlohmann::json::array()},
                         {"folder", std::filesystem::current_path().string()},
                         {"parent", static_cast<long>(starter)},
                         {"outlived_starter", false}};
  for (int i = 1; i < argc; ++i) content["arguments"].push_back(argv[i]);
  record(file, content);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The starter's end hands this program to another parent.
    if (::getppid() != starter) {
      content["outlived_starter"] = true;
      record(file, content);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 1;
}
