// A stand-in for the game program. It records what it was given (arguments,
// environment, working folder and the renderer INI it was pointed at) to
// stand-in-record.json in its working folder, writes a game log line at once,
// can put a save on the memory card it was handed, and ends the way its
// environment tells it:
//   STAND_IN_GAME_STOP     the reason of the stop line it logs before it ends
//                          ("window closed" when STAND_IN_GAME_END is unset)
//   STAND_IN_GAME_END      exit:<n> | segv | abort | hang (until killed); unset: exit:0
//   STAND_IN_GAME_SAVE     a seed: the card gets a game save made from it
//   STAND_IN_GAME_RESTART  "1": logs the renderer restart request
//   STAND_IN_GAME_CHILD    "1": starts a copy of itself that hangs, and writes
//                          its process id to stand-in-child.pid
//   STAND_IN_GAME_WAIT     a file: the game ends as told only once it exists
//   STAND_IN_GAME_SURVIVE  "1": outlives the launcher's job where it can
//                          (Linux: drops the parent-death signal the job gave it)
// A file stand-in.env beside the program (NAME=VALUE lines) sets these too and
// wins over the environment, so a test can change them between two starts by
// a launcher that is already running.
#ifdef _WIN32
#include <windows.h>
#include <cstdint>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "saves/card.h"
#include "saves/library.h"

// Under AddressSanitizer the fault must still end the program by its signal,
// as it does for the game, not through the sanitizer's report and exit code.
extern "C" const char* __asan_default_options() { return "handle_segv=0"; }

namespace fs = std::filesystem;
using namespace velorum;

namespace {

// NAME=VALUE lines of stand-in.env beside the program.
std::vector<std::pair<std::string, std::string>> control_file() {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto program = platform::current_program_path();
  if (!program) return pairs;
  std::istringstream lines(platform::read_file(program->parent_path() / "stand-in.env").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    if (equals != std::string::npos) pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return pairs;
}

std::optional<std::string> setting(const char* name) {
  static const auto controls = control_file();
  for (const auto& [key, value] : controls)
    if (key == name) return value;
  return platform::env_text(name);
}

std::string env(const char* name) { return setting(name).value_or(""); }

void line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void hang() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::string arg_after(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return {};
}

// A game save whose data is made from the seed, put on the card in place of
// any game save there.
bool write_save(const fs::path& card_path, const std::string& seed) {
  auto file = platform::read_file(card_path);
  if (!file) return false;
  const saves::Bytes raw(file->begin(), file->end());
  auto card = saves::load_card_image(raw);
  if (!card) return false;
  auto trees = saves::read_card_tree(*card);
  if (!trees) return false;
  std::erase_if(*trees, [](const saves::SaveTree& t) { return saves::entry_name(t.entry) == saves::kGameSaveName; });
  const auto now = saves::ps2_time(std::chrono::system_clock::now());
  auto folder = saves::new_entry(saves::kGameSaveName, 0x8427, now, now);
  auto data = saves::new_entry("BASCUS-90000", 0x8497, now, now);
  if (!folder || !data) return false;
  saves::Bytes bytes;
  for (int i = 0; i < 64; ++i) bytes.insert(bytes.end(), seed.begin(), seed.end());
  saves::SaveTree save{*folder, {saves::SaveTree{*data, {}, bytes}}, {}};
  trees->insert(trees->begin(), std::move(save));
  auto image = saves::format_card(*trees);
  if (!image) return false;
  return !platform::write_file_flushed(card_path, std::string(image->begin(), image->end()));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // A fault ends the program with the fault's code, as it does on a desktop
  // without a debugger (Wine would start one).
  ::SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
#endif
#ifdef __linux__
  if (env("STAND_IN_GAME_SURVIVE") == "1") ::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
#endif
  if (env("STAND_IN_GAME_ROLE") == "child") hang();
  line("[stand-in] game started");
  std::vector<std::string> args(argv + 1, argv + argc);

  nlohmann::json record;
  record["pid"] = platform::current_process_id();
  record["argv"] = args;
  std::error_code ec;
  record["cwd"] = fs::current_path(ec).string();
  nlohmann::json variables = nlohmann::json::object();
  for (const auto& name : platform::env_names()) variables[name] = env(name.c_str());
  record["env"] = variables;
  const std::string ini = env("KZ7_GS_CONFIG");
  record["ini"] = ini.empty() ? "" : platform::read_file(ini).value_or("<unreadable>");

  if (env("STAND_IN_GAME_CHILD") == "1") {
    auto child = platform::start_process(
        {.program = platform::current_program_path().value_or(argv[0]), .env_set = {{"STAND_IN_GAME_ROLE", "child"}}});
    if (child) {
      std::ofstream("stand-in-child.pid") << child->id();
      record["child"] = child->id();
    }
  }
  const std::string seed = env("STAND_IN_GAME_SAVE");
  if (!seed.empty()) record["saved"] = write_save(arg_after(args, "--memcard"), seed);
  (void)platform::replace_file("stand-in-record.json", record.dump(2));

  if (env("STAND_IN_GAME_RESTART") == "1") line("[gs-ipc] restart requested: renderer donor (Facet 1.1)");
  const std::string end = env("STAND_IN_GAME_END");
  if (const std::string wait = env("STAND_IN_GAME_WAIT"); !wait.empty()) {
    while (!fs::exists(wait)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto stop = setting("STAND_IN_GAME_STOP");
  if (stop || end.empty()) line("[ee] stopped after 123456 cycles: " + stop.value_or("window closed"));
  if (end == "hang") hang();
  if (end == "segv") {
    // Not null: the undefined-behaviour checker would report a null store first.
    // Read back through a volatile so that the compiler cannot see it either.
    volatile std::uintptr_t address = 16;
    auto* nowhere = reinterpret_cast<volatile int*>(address);
    *nowhere = 1;
  }
  if (end == "abort") std::abort();
  if (end.starts_with("exit:")) return std::atoi(end.c_str() + 5);
  return 0;
}
