// What the page and its tests take from the launcher's C++ code:
//   page_contract commands              the page's command list file, js/commands.js
//   page_contract check-commands FILE   exits 1, saying how to mend it, when FILE differs
//   page_contract events                the page's event list file, js/events.js
//   page_contract check-events FILE SRC exits 1 when FILE differs from the event table, or
//                                       when a C++ source below SRC sends an event by name
//                                       or names one outside the table
//   page_contract settings-table        get_settings_table's answer on a fresh install
//                                       with one 1920x1080 monitor (the page tests draw it)
//   page_contract controls-view         get_controls' answer on a fresh install
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "launcher/commands.h"
#include "launcher/controls_commands.h"
#include "launcher/events.h"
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

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int check_commands(const char* file) {
  const bool present = std::filesystem::is_regular_file(file);
  const std::string committed = read_text(file);
  const std::string wanted = command_list_script();
  if (present && committed == wanted) return 0;
  std::fprintf(stderr,
               "%s does not match the command table of src/launcher/commands.cpp.\n"
               "Write it anew from the table, from the top of the checkout:\n  %s\n"
               "It should read:\n%s",
               file, std::string(kRegenerate).c_str(), wanted.c_str());
  return 1;
}

constexpr std::string_view kRegenerateEvents =
    "build/linux/tools/page_contract/page_contract events > src/launcher/ui/js/events.js";

// Every event name lives in the table: code sends a record through its event,
// never a name. A C++ source below `sources` breaches the contract when it
// hands the application an event by a literal name (`emit("name", ...)`) or
// writes a name of the table outside the table's file (comment lines aside).
int check_sent_events(const std::filesystem::path& sources) {
  static const std::regex literal_send(R"re(\bemit\(\s*"([^"]+)")re");
  static const std::regex literal(R"re("([a-z]+(?:-[a-z]+)+)")re");
  const std::filesystem::path table_file = std::filesystem::path("launcher") / "events.cpp";
  int breaches = 0;
  std::set<std::string> in_table_file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    const bool is_table = entry.path().lexically_relative(sources) == table_file;
    std::istringstream lines(read_text(entry.path()));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      if (const auto first = line.find_first_not_of(" \t");
          first != std::string::npos && line.compare(first, 2, "//") == 0)
        continue;
      const std::string where = fmt::format("{}:{}", entry.path().string(), number);
      for (std::sregex_iterator it(line.begin(), line.end(), literal_send), end; it != end; ++it) {
        std::fprintf(stderr, "%s sends the event \"%s\" by name; send its record through the event table\n",
                     where.c_str(), std::string((*it)[1]).c_str());
        ++breaches;
      }
      for (std::sregex_iterator it(line.begin(), line.end(), literal), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (!velorum::launcher::is_page_event(name)) continue;
        if (is_table) {
          in_table_file.insert(name);
          continue;
        }
        std::fprintf(stderr,
                     "%s names the event \"%s\" outside the event table of src/launcher/events.cpp; "
                     "send its record through the table's event\n",
                     where.c_str(), name.c_str());
        ++breaches;
      }
    }
  }
  // A scan that does not find the table's own names has lost its pattern or
  // its folder, not the events.
  for (const auto& event : velorum::launcher::page_event_table()) {
    if (in_table_file.contains(std::string(event.name))) continue;
    std::fprintf(stderr, "the event \"%.*s\" was not found in %s below %s\n", static_cast<int>(event.name.size()),
                 event.name.data(), table_file.string().c_str(), sources.string().c_str());
    ++breaches;
  }
  return breaches ? 1 : 0;
}

int check_events(const char* file, const char* sources) {
  const bool present = std::filesystem::is_regular_file(file);
  const std::string committed = read_text(file);
  const std::string wanted = velorum::launcher::page_event_script();
  int status = 0;
  if (!present || committed != wanted) {
    std::fprintf(stderr,
                 "%s does not match the event table of src/launcher/events.cpp.\n"
                 "Write it anew from the table, from the top of the checkout:\n  %s\n"
                 "It should read:\n%s",
                 file, std::string(kRegenerateEvents).c_str(), wanted.c_str());
    status = 1;
  }
  return check_sent_events(sources) | status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "commands" && argc == 2) {
    std::fputs(command_list_script().c_str(), stdout);
    return 0;
  }
  if (mode == "check-commands" && argc == 3) return check_commands(argv[2]);
  if (mode == "events" && argc == 2) {
    std::fputs(velorum::launcher::page_event_script().c_str(), stdout);
    return 0;
  }
  if (mode == "check-events" && argc == 4) return check_events(argv[2], argv[3]);
  if (mode == "settings-table" && argc == 2) {
    std::fputs(settings_table().c_str(), stdout);
    return 0;
  }
  if (mode == "controls-view" && argc == 2) {
    std::fputs(controls_view().c_str(), stdout);
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: page_contract commands | check-commands FILE | events | check-events FILE SRC | settings-table | "
      "controls-view\n");
  return 2;
}
