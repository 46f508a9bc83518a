// The gamepad thread left idle: the service over SDL3 runs for the given
// seconds with one virtual pad plugged in and untouched ("pad"), or with none
// ("none"), and the process's CPU time over that span is printed in seconds.
// The main thread only sleeps, so that time is the pad thread's (bench/pad_idle).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "controls/pad_service.h"
#include "support/virtual_pads.h"

namespace {

using namespace velorum;

// The page and the log are elsewhere: events are dropped, lines printed.
class QuietHost final : public controls::PadHost {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void log(std::string_view line) override { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); }
};

double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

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
      std::make_shared<QuietHost>(), std::make_unique<test::VirtualPadSource>(controls::make_sdl_pad_source(), script),
      std::move(options));

  if (with_pad) script->plug_in("p1", "Velorum Bench Pad");
  if (!script->wait_done(std::chrono::seconds(10)) || !script->errors().empty()) {
    std::fprintf(stderr, "the virtual pad did not plug in: %s\n", script->errors().c_str());
    return 1;
  }
  if (with_pad && !service.current_status().value("connected", false)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!service.current_status().value("connected", false)) {
      std::fprintf(stderr, "the pad thread did not see the pad: %s\n", service.current_status().dump().c_str());
      return 1;
    }
  }
  // Start-up work (SDL3's own, the first statuses) stays out of the span.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = cpu_seconds();
  std::this_thread::sleep_for(span);
  const double used = cpu_seconds() - before;

  stop.request_stop();
  ended.get_future().wait_for(std::chrono::seconds(10));
  std::printf("%.6f\n", used);
  return 0;
}
