// What the page and its tests take from the launcher's C++ code:
//   page_contract commands              the page's command list file, js/commands.js
//   page_contract check-commands FILE   exits 1, saying how to mend it, when FILE differs
//   page_contract settings-table        get_settings_table's answer on a fresh install
//                                       with one 1920x1080 monitor (the page tests draw it)
//   page_contract controls-view         get_controls' answer on a fresh install
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "launcher/commands.h"
#include "launcher/controls_commands.h"
#include "launcher/settings_commands.h"

namespace {

using velorum::launcher::page_command_list;

constexpr std::string_view kRegenerate =
    "build/linux/tools/page_contract/page_contract commands > src/launcher/ui/js/commands.js";

std::string command_list_script() {
  std::string out = fmt::format(
      "// The launcher's commands and the keys of the arguments each takes, with the JSON type each\n"
      "// must have (\"string\", \"boolean\" or \"any\"). The page calls commands only by these names\n"
      "// (KZ7.backend.call refuses any other), and the page tests' stand-in bridge refuses an unknown\n"
      "// name, a missing or unknown key and a value of the wrong type.\n"
      "// Made from the command table of src/launcher/commands.cpp; after a change there, run\n"
      "//   {}\n"
      "// The test page_command_list fails while the two differ.\n"
      "(function(root) {{\n"
      "'use strict';\n"
      "var KZ7 = root.KZ7 = root.KZ7 || {{}};\n"
      "\n"
      "KZ7.COMMANDS = {{\n",
      kRegenerate);
  const auto list = page_command_list();
  std::size_t left = list.size();
  for (const auto& [name, arguments] : list.items()) {
    out += fmt::format("  {}: {}{}\n", nlohmann::json(name).dump(), arguments.dump(), --left ? "," : "");
  }
  out += "};\n}(this));\n";
  return out;
}

std::string settings_table() {
  velorum::launcher::AppState state;
  const velorum::platform::MonitorInfo monitor{.device_name = "\\\\.\\DISPLAY1",
                                               .friendly_name = "Generic PnP Monitor",
                                               .modes = {{1920, 1080}, {1600, 900}, {1280, 720}},
                                               .desktop_width = 1920,
                                               .desktop_height = 1080,
                                               .primary = true};
  return velorum::launcher::page_settings_table(state, {monitor}).dump(2) + "\n";
}

std::string controls_view() {
  const auto shared = std::make_shared<velorum::launcher::SharedAppState>(velorum::launcher::AppState{});
  return velorum::launcher::get_controls(shared)->dump(2) + "\n";
}

int check_commands(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::string committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string wanted = command_list_script();
  if (in && committed == wanted) return 0;
  std::fprintf(stderr,
               "%s does not match the command table of src/launcher/commands.cpp.\n"
               "Write it anew from the table, from the top of the checkout:\n  %s\n"
               "It should read:\n%s",
               file, std::string(kRegenerate).c_str(), wanted.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "commands" && argc == 2) {
    std::fputs(command_list_script().c_str(), stdout);
    return 0;
  }
  if (mode == "check-commands" && argc == 3) return check_commands(argv[2]);
  if (mode == "settings-table" && argc == 2) {
    std::fputs(settings_table().c_str(), stdout);
    return 0;
  }
  if (mode == "controls-view" && argc == 2) {
    std::fputs(controls_view().c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: page_contract commands | check-commands FILE | settings-table | controls-view\n");
  return 2;
}
