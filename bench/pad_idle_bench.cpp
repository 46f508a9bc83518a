// The gamepad thread left idle: the service over SDL3 runs for the given
// seconds with one virtual pad plugged in and untouched ("pad"), or with none
// ("none"). Prints the CPU time over that span, in seconds, of the pad thread
// "kz7-pad" alone (the system's run time of that thread), then of the whole
// process, which also holds SDL3's own threads (bench/pad_idle).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "controls/pad_service.h"
#include "support/virtual_pads.h"

namespace {

using namespace velorum;

// The page and the log are elsewhere: reports are dropped, lines printed.
controls::PadHost quiet_host() {
  controls::PadHost host;
  host.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
  return host;
}

double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The run-time file of this process's thread with the name.
std::optional<std::filesystem::path> thread_schedstat(std::string_view name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
    if (first_line(task.path() / "comm") == name) return task.path() / "schedstat";
  return std::nullopt;
}

// The thread's time on a processor so far, in seconds (nanoseconds in the file).
double thread_seconds(const std::filesystem::path& schedstat) {
  std::ifstream in(schedstat);
  std::uint64_t nanoseconds = 0;
  in >> nanoseconds;
  return double(nanoseconds) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "pad" && std::string_view(argv[1]) != "none")) {
    std::fprintf(stderr, "usage: pad_idle_bench pad|none <seconds>\n");
    return 2;
  }
  const bool with_pad = std::string_view(argv[1]) == "pad";
  const auto span = std::chrono::duration<double>(std::stod(argv[2]));

  auto script = std::make_shared<test::PadScript>();
  std::stop_source stop;
  std::promise<void> ended;
  controls::PadServiceOptions options;
  options.stop = stop.get_token();
  options.finished = [&ended] { ended.set_value(); };
  auto service = controls::start_pad_service(
      quiet_host(), std::make_unique<test::VirtualPadSource>(controls::make_sdl_pad_source(), script),
      std::move(options));

  if (with_pad) script->plug_in("p1", "Velorum Bench Pad");
  if (!script->wait_done(std::chrono::seconds(10)) || !script->errors().empty()) {
    std::fprintf(stderr, "the virtual pad did not plug in: %s\n", script->errors().c_str());
    return 1;
  }
  if (with_pad && !service.current_status().connected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!service.current_status().connected) {
      std::fprintf(stderr, "the pad thread did not see the pad: %s\n", service.current_status().error.c_str());
      return 1;
    }
  }
  // Start-up work (SDL3's own, the first statuses) stays out of the span.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto pad_thread = thread_schedstat("kz7-pad");
  if (!pad_thread) {
    std::fprintf(stderr, "no thread kz7-pad in this process\n");
    return 1;
  }
  const double before = cpu_seconds();
  const double thread_before = thread_seconds(*pad_thread);
  std::this_thread::sleep_for(span);
  const double thread_used = thread_seconds(*pad_thread) - thread_before;
  const double used = cpu_seconds() - before;

  stop.request_stop();
  ended.get_future().wait_for(std::chrono::seconds(10));
  std::printf("%.6f %.6f\n", thread_used, used);
  return 0;
}
