/*
 * Exercises the path from a command's name and JSON arguments to its answer: lookup in the table,
 * conversion of each argument, the body, and the text handed to the responder. Some tests use the
 * real table, others wrap small bodies with command() so they can see whether and with what the
 * body ran. Long commands answer from another thread, so answers are collected through futures.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "launcher/app_config.h"
#include "launcher/app_state.h"
#include "launcher/commands.h"

namespace velorum::launcher {
namespace {

using nlohmann::json;

struct Answer {
  bool ok = false;
  std::string text;
};

// A call whose answer lands in a future.
struct Call {
  // The members are initialised in this order, and both the future and the invocation's responder
  // are made from the promise, so it has to stay first.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  Invocation invocation;

  // The responder takes its own copy of the shared pointer, so an answer that comes after this
  // Call is gone still has a promise to fulfil.
  Call(App app, std::string command, json args)
      : invocation{std::move(command), std::move(args), webview::Responder([p = promise](bool ok, std::string text) {
                     p->set_value({ok, std::move(text)});
                   }),
                   std::move(app), "main"} {}

  // Can be used once per call, since get() leaves the future empty.
  Answer answer() {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << invocation.command;
    return future.get();
  }
};

// The commands whose table entry must be Kind::Long. A command that changes kind has to be changed
// here too.
const std::set<std::string> kLongCommands{"setup_choose_disc", "saves_import", "replays_import", "capture_binding",
                                          "check_updates",     "apply_update", "ra_login",       "ra_status"};

TEST(Dispatcher, TableHoldsTheThirtyNineCommandsOfThePermissionList) {
  std::set<std::string> names, long_ones;
  std::set<size_t> lengths;
  for (const auto& entry : command_table()) {
    names.insert(std::string(entry.name));
    lengths.insert(entry.name.size());
    if (entry.kind == Kind::Long) long_ones.insert(std::string(entry.name));
  }
  // A set drops duplicates, so equal sizes mean no name appears twice. The next check then
  // requires the table and the window's permission list to hold the same names, so a new command
  // must be entered in both.
  EXPECT_EQ(names.size(), command_table().size());
  EXPECT_EQ(names, std::set<std::string>(main_window_permissions().begin(), main_window_permissions().end()));
  EXPECT_EQ(long_ones, kLongCommands);
  // Holds the distinct name lengths. A new command needs a change here only if its name has a
  // length not yet listed.
  EXPECT_EQ(lengths, (std::set<size_t>{4, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 22, 29}));
}

TEST(Dispatcher, NamesMatchWholeAndByteForByte) {
  // Compares addresses, so the table must be the same storage on each call and not a fresh copy.
  for (const auto& entry : command_table()) EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
  // Covers wrong case, shortened and lengthened names, stray spaces and the empty name. The last
  // entry gives its length, 5, so the trailing zero byte counts as part of the name.
  for (std::string_view name : std::initializer_list<std::string_view>{
           "Play", "pla", "play ", " play", "PLAY", "", "ui_readyx", "ui_read", "about",
           "reset_gs_settings_to_defaultsx", std::string_view("play\0", 5)}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  App app;
  Call unknown(app, "Play", json::object());
  // An unknown name is reported through the return value, so no answer is awaited here.
  EXPECT_FALSE(invoke_handler(unknown.invocation));
}

// Records what the body got; it must never run when an argument is refused.
struct Recorder {
  // Shared pointers let the wrapped body write where the test reads, and keep both values alive
  // when the Recorder is a temporary, as in Recorder().glue().
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  std::shared_ptr<json> seen = std::make_shared<json>();
  Glue glue() const {
    // The descriptors after the body match its parameters in order: the application, a string, a
    // boolean, any JSON value and the shared state. Changing one side means changing the other.
    return command(
        [runs = runs, seen = seen](const App&, std::string id, bool swap, json value,
                                   const std::shared_ptr<SharedAppState>& shared) -> Outcome<json> {
          ++*runs;
          *seen = {{"id", id}, {"swap", swap}, {"value", value}, {"shared", shared != nullptr}};
          // The keys are out of order and one value is not valid UTF-8, so the answer's text shows
          // how both are handled.
          return json{{"b", 1}, {"a", "\xff"}};
        },
        AppArg{}, Text{"id"}, Flag{"swap"}, AnyValue{"value"}, StateArg<SharedAppState>{"shared"});
  }
};

// The page's command list (js/commands.js) is made from this.
TEST(Dispatcher, PageCommandListGivesEachCommandItsPageArguments) {
  const auto list = page_command_list();
  ASSERT_EQ(list.size(), command_table().size());
  std::vector<std::string> names;
  for (const auto& [name, arguments] : list.items()) names.push_back(name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Commands are sorted by name, but a command's arguments keep their declared order, as enabled,
  // hardcore, encore shows on the next line.
  EXPECT_EQ(list["set_setting"].dump(), R"({"id":"string","value":"any"})");
  EXPECT_EQ(list["ra_set_options"].dump(), R"({"enabled":"boolean","hardcore":"boolean","encore":"boolean"})");
  EXPECT_EQ(list["assign_binding"].dump(), R"({"control":"string","source":"string","swap":"boolean"})");
  EXPECT_EQ(list["about_info"].dump(), "{}");
  EXPECT_EQ(list["get_settings_table"].dump(), "{}") << "state handles are no page arguments";

  const Glue glue = Recorder().glue();
  // Five descriptors give three page arguments, because the application and the state are supplied
  // by the launcher.
  EXPECT_EQ(glue.arguments, (std::vector<PageArgument>{{"id", "string"}, {"swap", "boolean"}, {"value", "any"}}));
}

TEST(Dispatcher, ArgumentErrorsAreAnsweredWithoutRunningTheBody) {
  App app;
  // The state is present here, so the errors below can come only from the arguments.
  ASSERT_TRUE(app.manage(std::make_shared<SharedAppState>(AppState{})));
  Recorder recorder;
  const Glue glue = recorder.glue();
  // Arguments are checked in declared order and the first failure is the one answered: an empty
  // object lacks all three but reports only id. An array has no keys, so its right values in the
  // right order still count as a missing id. The error quotes the offending value as JSON, so a
  // string appears with its quotation marks.
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {json::object(), "invalid args `id` for command `probe`: missing required key id"},
      {{{"id", 5}, {"swap", true}, {"value", 1}},
       "invalid args `id` for command `probe`: invalid type: integer `5`, expected a string"},
      {{{"id", nullptr}, {"swap", true}, {"value", 1}},
       "invalid args `id` for command `probe`: invalid type: null `null`, expected a string"},
      {{{"id", "x"}, {"swap", "true"}, {"value", 1}},
       "invalid args `swap` for command `probe`: invalid type: string `\"true\"`, expected a boolean"},
      {{{"id", "x"}, {"swap", 1}, {"value", 1}},
       "invalid args `swap` for command `probe`: invalid type: integer `1`, expected a boolean"},
      {{{"id", "x"}, {"swap", false}}, "invalid args `value` for command `probe`: missing required key value"},
      {json::array({"x", true, 1}), "invalid args `id` for command `probe`: missing required key id"},
  };
  for (const auto& c : cases) {
    Call call(app, "probe", c.args);
    // Called directly, since "probe" is not in the command table.
    glue(call.invocation);
    const Answer answer = call.answer();
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.text, json(c.error).dump()) << c.args;
  }
  EXPECT_EQ(*recorder.runs, 0);

  // Null is a value; extra keys, "shared" included, are ignored.
  Call call(app, "probe", {{"id", "é\"\\"}, {"swap", false}, {"value", nullptr}, {"shared", 1}, {"extra", 2}});
  glue(call.invocation);
  const Answer answer = call.answer();
  EXPECT_TRUE(answer.ok);
  // The keys come out sorted, and the invalid byte 0xFF is replaced by U+FFFD, which is EF BF BD
  // in UTF-8, so the page still gets valid JSON.
  EXPECT_EQ(answer.text, "{\"a\":\"\xEF\xBF\xBD\",\"b\":1}");
  EXPECT_EQ(*recorder.runs, 1);
  // The page sent 1 under "shared", yet the body received the managed state.
  EXPECT_EQ(*recorder.seen, (json{{"id", "é\"\\"}, {"swap", false}, {"value", nullptr}, {"shared", true}}));
}

TEST(Dispatcher, AMissingStateOrAThrowingBodyBecomesTheErrorAnswer) {
  App app;
  Recorder recorder;
  Call missing(app, "probe", {{"id", "x"}, {"swap", true}, {"value", 1}});
  recorder.glue()(missing.invocation);
  const Answer refused = missing.answer();
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("state not managed for field `shared` on command `probe`"), std::string::npos);
  // The arguments were all valid, so the missing state alone kept the body from running.
  EXPECT_EQ(*recorder.runs, 0);

  // An exception from a body must not reach the code that called it; its text becomes the error
  // answer after the command's name.
  const Glue throwing = command([]() -> Outcome<void> { throw std::runtime_error("broken"); });
  Call call(app, "thrower", json::object());
  throwing(call.invocation);
  EXPECT_EQ(call.answer().text, json("command thrower failed: broken").dump());
}

// The application has no shared state here, yet each answer names the bad argument, so the refusal
// comes before the missing state is noticed.
TEST(Dispatcher, RealCommandsRefuseBadArgumentsBeforeTheirBody) {
  App app;
  struct Case {
    std::string command;
    json args;
    std::string error;
  } cases[] = {
      {"saves_delete",
       {{"id", 7}},
       "invalid args `id` for command `saves_delete`: invalid type: integer `7`, "
       "expected a string"},
      {"saves_delete", json::object(), "invalid args `id` for command `saves_delete`: missing required key id"},
      {"set_setting", {{"id", "vsync"}}, "invalid args `value` for command `set_setting`: missing required key value"},
      {"ra_set_options",
       {{"enabled", 1}, {"hardcore", true}, {"encore", true}},
       "invalid args `enabled` for command `ra_set_options`: invalid type: integer `1`, expected a boolean"},
      {"assign_binding",
       {{"control", "cross"}, {"source", "xinput:A"}, {"swap", "yes"}},
       "invalid args `swap` for command `assign_binding`: invalid type: string `\"yes\"`, expected a boolean"},
      {"ra_login",
       {{"username", "p"}},
       "invalid args `password` for command `ra_login`: missing required key password"},
  };
  for (auto& c : cases) {
    Call call(app, c.command, c.args);
    // True means the name was recognised, even though the answer is an error. For ra_login, a long
    // command, the answer may come from another thread.
    ASSERT_TRUE(invoke_handler(call.invocation));
    const Answer answer = call.answer();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, json(c.error).dump()) << c.command;
  }
}

// Every long command waits for the other: only side-by-side work finishes.
// Two tasks that each wait until both have arrived. Not std::latch: its wait
// goes through libstdc++'s atomic wait, which on mingw-w64's GCC 12 can miss
// its wake-up and hang the test under Wine.
struct Meeting {
  // The mutex guards arrived. The first task counts 1 and waits, which releases the mutex; the
  // second counts 2, wakes the first and passes straight through. Testing the count in the wait
  // covers spurious wake-ups and a notification sent before anyone waits.
  std::mutex mutex;
  std::condition_variable all_here;
  int arrived = 0;
  void arrive_and_wait() {
    std::unique_lock lock(mutex);
    ++arrived;
    all_here.notify_all();
    all_here.wait(lock, [this] { return arrived >= 2; });
  }
};

TEST(Dispatcher, LongCommandsRunSideBySideEachWithItsOwnAnswer) {
  App app;
  auto both_running = std::make_shared<Meeting>();
  const Glue waiting = command(
      [both_running](std::string id) -> Outcome<json> {
        both_running->arrive_and_wait();
        return json{{"id", id}};
      },
      Text{"id"});
  Call first(app, "check_updates", {{"id", "1"}});
  Call second(app, "check_updates", {{"id", "2"}});
  // Must return before its body ends. If it ran the body on this thread, the first call would wait
  // for a second one that could never start.
  run_long(first.invocation, waiting);
  run_long(second.invocation, waiting);
  // The answers are read in reverse order and carry their ids, so a mix-up between the two
  // responders would show.
  EXPECT_EQ(second.answer().text, R"({"id":"2"})");
  EXPECT_EQ(first.answer().text, R"({"id":"1"})");

  Call real_one(app, "check_updates", json::object()), real_two(app, "check_updates", json::object());
  // The same command twice through the real table: both must be accepted while the other may still
  // be running.
  ASSERT_TRUE(invoke_handler(real_one.invocation));
  ASSERT_TRUE(invoke_handler(real_two.invocation));
  // Without the shared state both answer, through the pool, that it is missing.
  const std::string missing = json(
                                  "state not managed for field `shared` on command `check_updates`: "
                                  "velorum::launcher::SharedAppState was never handed to the application")
                                  .dump();
  EXPECT_EQ(real_one.answer().text, missing);
  EXPECT_EQ(real_two.answer().text, missing);
}

}  // namespace
}  // namespace velorum::launcher
