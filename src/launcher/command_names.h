#pragma once
// The command framework's names as the program's code uses them: the program
// speaks of its commands, their arguments and outcomes without the framework's
// namespace in every line.
#include "launcher/webview/command_glue.h"

namespace velorum::launcher {

using webview::answer_text;
using webview::AnyValue;
using webview::App;
using webview::AppArg;
using webview::argument_error;
using webview::command;
using webview::Flag;
using webview::Glue;
using webview::Invocation;
using webview::Kind;
using webview::Outcome;
using webview::PageArgument;
using webview::run_command;
using webview::run_long;
using webview::SecretText;
using webview::send_outcome;
using webview::StateArg;
using webview::Text;

}  // namespace velorum::launcher
