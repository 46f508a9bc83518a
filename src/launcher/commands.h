#pragma once
// The command dispatcher: the page's named commands, their arguments, where
// they run and the glue that answers each call once. The whole flow:
// docs/architecture.md, "A command, from page to answer".
#include <nlohmann/json.hpp>

#include <span>
#include <string_view>

#include "launcher/command_names.h"

namespace velorum::launcher {

struct CommandEntry {
  std::string_view name;
  Kind kind;
  Glue glue;
};

// The table, ordered by name length and then by name.
std::span<const CommandEntry> command_table();

// Byte-for-byte match of the whole name; none for any other text.
const CommandEntry* find_command(std::string_view name);

// The page's command list: each command by name, in name order, with its page
// arguments as {key: JSON type}. The page's js/commands.js holds this list
// (tools/page_contract writes it; the test page_command_list compares them).
nlohmann::ordered_json page_command_list();

// Takes charge of a call and its one answer (a long command's later, from the
// blocking pool); false for a name outside the table.
bool invoke_handler(Invocation& call);

}  // namespace velorum::launcher
