// The framework's engine on Linux: GTK 3 windows holding WebKitGTK views, an
// ayatana tray icon, GTK file dialogs and message boxes.
#include "launcher/webview/app.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "launcher/webview/bridge_script.h"
#include "launcher/webview/engine_core.h"
#include "launcher/webview/message.h"
#include "platform/shared_library.h"

namespace velorum::launcher::webview {

namespace fs = std::filesystem;

// ---- Core ---------------------------------------------------------------------

struct Window {
  WindowConfig config;
  GtkWidget* widget = nullptr;
  // Kept alive by the container that holds it: `offscreen` until the first show of a hidden
  // window, otherwise `widget`.
  WebKitWebView* view = nullptr;
  // While the window is hidden at creation, the view draws in here, so that
  // the page runs and paints as a shown page does.
  GtkWidget* offscreen = nullptr;
};

// Moves the view from its off-screen holder into the window, painted.
void adopt_view(Window& window) {
  // A window created visible, or already shown once, has no holder, so repeated Show actions pass
  // through here without effect.
  if (!window.offscreen) return;
  GtkWidget* view = GTK_WIDGET(window.view);
  // Removing the view drops its container's reference, which may be the last one. This extra
  // reference keeps the view and its running page alive until the window has taken its own.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window.offscreen), view);
  gtk_container_add(GTK_CONTAINER(window.widget), view);
  g_object_unref(view);
  gtk_widget_destroy(window.offscreen);
  window.offscreen = nullptr;
}

struct Tray {
  // Null until show_tray_icon has put the icon up; add_tray may fill in the rest long before that.
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // Menu widgets by item id, for greying them out later. If two items share an id, the first
  // widget stays in the map, because add_tray uses emplace.
  std::map<std::string, GtkWidget*, std::less<>> items;
  TrayConfig config;
};

// The tray library (with its menu-export and indicator libraries) is loaded,
// and the icon registered with the tray host, when a window is first shown:
// the first screen never needs them. It stays loaded: its types are registered
// with GLib for good.
struct IndicatorLibrary {
  // decltype does not evaluate its operand, so naming the functions here borrows their exact types
  // from the header without making the program link to the library.
  decltype(&::app_indicator_new) create = nullptr;
  decltype(&::app_indicator_set_title) set_title = nullptr;
  decltype(&::app_indicator_set_menu) set_menu = nullptr;
  decltype(&::app_indicator_set_secondary_activate_target) set_secondary_target = nullptr;
  decltype(&::app_indicator_set_status) set_status = nullptr;
};

// The static is initialised on the first call and keeps the outcome, so a library that could not
// be loaded is not looked for again. Null means no tray.
const IndicatorLibrary* indicator_library() {
  static const std::optional<IndicatorLibrary> loaded = []() -> std::optional<IndicatorLibrary> {
    auto library = platform::SharedLibrary::open("libayatana-appindicator3.so.1");
    if (!library) return std::nullopt;
    IndicatorLibrary lib;
    // All or nothing: one missing function counts as no library, so users of the struct need not
    // test single pointers.
    if (!library->bind(lib.create, "app_indicator_new") || !library->bind(lib.set_title, "app_indicator_set_title") ||
        !library->bind(lib.set_menu, "app_indicator_set_menu") ||
        !library->bind(lib.set_secondary_target, "app_indicator_set_secondary_activate_target") ||
        !library->bind(lib.set_status, "app_indicator_set_status")) {
      return std::nullopt;
    }
    return lib;
  }();
  return loaded ? &*loaded : nullptr;
}

// Puts the tray's icon up once; a system without the tray library or host
// runs on without it.
void show_tray_icon(Tray& tray) {
  // Both add_tray and each Show action call this. A failed creation leaves the pointer null, so a
  // later Show tries again.
  if (tray.indicator) return;
  const IndicatorLibrary* lib = indicator_library();
  if (!lib) return;
  // The fallback is a name looked up in the desktop's icon theme.
  const std::string icon = tray.config.icon.empty() ? "applications-games" : tray.config.icon;
  tray.indicator = lib->create(tray.config.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray.indicator) return;
  lib->set_title(tray.indicator, tray.config.tooltip.c_str());
  lib->set_menu(tray.indicator, GTK_MENU(tray.menu));
  // The tray host's secondary click (a middle click) brings the launcher back,
  // as the first item does.
  if (!tray.config.items.empty()) {
    // operator[] would insert a null widget for an unknown id, but add_tray filled the map from
    // this same item list.
    lib->set_secondary_target(tray.indicator, tray.items[tray.config.items.front().id]);
  }
  // A new indicator is passive, which hosts keep hidden. Activating it last means it appears with
  // its title and menu already set.
  lib->set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// The state behind every App handle. Callbacks build short-lived App objects from the same shared
// pointer, so they all act on this one Core.
struct App::Core : EngineCore {
  // Main thread only.
  WebKitWebContext* web_context = nullptr;
  // Held by pointer, so that a Window* from find_window stays valid when the vector grows.
  std::vector<std::unique_ptr<Window>> windows;
  std::unique_ptr<Tray> tray;
};

namespace {

using CorePtr = std::shared_ptr<App::Core>;

// The thread that runs the event loop, while it runs.
std::atomic<bool> loop_running{false};
// A plain variable published through the atomic above: run writes it before setting loop_running,
// and ask_yes_no_cancel reads it only after seeing loop_running true.
std::thread::id loop_thread;

// GLib owns callback data from here until it calls the matching release.
template <class T, class... Args>
T* hand_to_glib(Args&&... args) {
  // The pointer travels as an untyped gpointer, so the release function registered with it must be
  // instantiated for the same T.
  return std::make_unique<T>(std::forward<Args>(args)...).release();
}

template <class T>
void release_from_glib(gpointer data) {
  std::unique_ptr<T>(static_cast<T*>(data)).reset();
}

// Closure notifiers receive the closure as a second argument, so release_from_glib cannot be
// passed to g_signal_connect_data directly. GLib calls this when the connection's closure is
// finalised, for instance as its widget goes away.
template <class T>
void release_closure_data(gpointer data, GClosure*) {
  release_from_glib<T>(data);
}

// Queues the function on the main loop.
void post_to_loop(std::function<void()> fn) {
  // The null context is the global default one, which gtk_main serves. A thread that already owns
  // that context gets the function run at once; from other threads it is queued and the loop
  // woken.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Runs once: removing the source makes GLib call the release function, which deletes the
        // std::function and everything it captured.
        return G_SOURCE_REMOVE;
      },
      hand_to_glib<std::function<void()>>(std::move(fn)), release_from_glib<std::function<void()>>);
}

// Runs the function on the main loop's thread: at once when already there.
void on_main(const CorePtr& core, std::function<void()> fn) {
  // Until build has run there is no recorded main thread and no loop to post to, so the function
  // runs on the calling thread. Otherwise it may run after the caller has returned, which is why
  // the non-blocking callers capture copies and never references.
  if (!core->built || std::this_thread::get_id() == core->main_thread) {
    fn();
  } else {
    post_to_loop(std::move(fn));
  }
}

// The result is borrowed from the list, and null for an unknown label. Like the list, it is for
// the main thread only.
Window* find_window(App::Core& core, std::string_view label) {
  for (auto& window : core.windows) {
    if (window->config.label == label) return window.get();
  }
  return nullptr;
}

// A command's reply object, kept until its one answer is sent.
struct PendingReply {
  // Both members hold a reference taken in on_script_message and dropped in send_reply.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Frees `pending`, so it must run at most once for each message. The Responder's flag guarantees
// that, and on_main brings the call to the thread WebKit's objects belong to.
void send_reply(PendingReply* pending, bool ok, const std::string& json) {
  const std::string object = reply_object(ok, json);
  JSCValue* value = jsc_value_new_from_json(pending->context, object.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  release_from_glib<PendingReply>(pending);
}

// Holds the Core weakly, since a strong pointer would let a window's signal data keep its own Core
// alive. The label is looked up again for each message, so a window that has gone is noticed.
struct MessageTarget {
  std::weak_ptr<App::Core> core;
  std::string label;
};

// Turns a page message into a command call. It takes its own references on the reply and the
// script context, because the answer may come long after this returns and from another thread.
// TRUE tells WebKit that the message was taken, even when it is answered with an error.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  auto core = target->core.lock();
  if (!core) return FALSE;
  auto* pending = hand_to_glib<PendingReply>(webkit_script_message_reply_ref(reply),
                                             static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))));
  std::weak_ptr<App::Core> weak = core;
  // Captured weakly because a command body may hold on to the responder for any length of time;
  // once the Core is gone, an answer is dropped.
  Responder responder([weak, pending](bool ok, std::string json) {
    if (auto core = weak.lock())
      on_main(core, [pending, ok, json = std::move(json)] { send_reply(pending, ok, json); });
  });

  // The bridge sends text; anything else is refused before it is turned into
  // text, which would walk it.
  if (!jsc_value_is_string(value)) {
    responder.error("malformed command message");
    return TRUE;
  }
  // The command text is passed on as a view into this buffer, so it is valid only until the g_free
  // below.
  gchar* text = jsc_value_to_string(value);
  const Window* window = find_window(*core, target->label);
  // A window that is gone permits nothing.
  const WindowConfig gone{.label = target->label};
  const App app(core);
  deliver_command(text ? std::string_view(text) : std::string_view(), window ? window->config : gone, core->invoke, app,
                  app.waiting_call(responder));
  g_free(text);
  return TRUE;
}

// Serves the page's files: the path is resolved against the page table, and the bytes go back as a
// stream with their headers. `data` is the plain pointer that build registered, without a
// reference, so the Core must exist whenever WebKit calls this.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<App::Core*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PageFile* file = core->config.pages ? resolve_page_request(*core->config.pages, path ? path : "") : nullptr;
  // Reached both for a path that resolves to nothing and for a configuration without a page table.
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page has no document");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* data_bytes = nullptr;
  // Equal sizes mean the stored bytes are taken as the file itself. A whole file of 900 bytes
  // stored in 900 is sent directly, while one stored in 400 is decompressed first.
  if (file->whole && file->compressed.size() == file->size) {
    // The program's own read-only data, there for its whole run: no copy.
    data_bytes = g_bytes_new_static(file->compressed.data(), file->size);
  } else {
    auto bytes = decompress(*file);
    if (!bytes) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // WebKit reads the stream after this function has returned, so the bytes cannot live in a
    // local. The string moves to the heap and is deleted when the last reference to the GBytes
    // goes.
    auto* owned = hand_to_glib<std::string>(std::move(*bytes));
    data_bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), release_from_glib<std::string>, owned);
  }
  const gsize size = g_bytes_get_size(data_bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data_bytes);
  // The stream holds its own reference from here on.
  g_bytes_unref(data_bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type(file->path)).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page_response_headers(*file, core->config.content_security_policy)) {
    soup_message_headers_append(headers, std::string(name).c_str(), value.c_str());
  }
  // The response takes ownership of the headers, so they are not released below as the response
  // and the stream are.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the built-in page may be shown: a navigation anywhere else is refused,
// so no other page ever gets the bridge.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the other kinds of decision, such as those about responses, to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string prefix = std::string(kPageScheme) + "://";
  // A request for a new window is refused even for the page's own address, and so is a navigation
  // without an address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).starts_with(prefix)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The browser arguments the launcher may set for its web view; "--disable-gpu"
// turns hardware acceleration off.
bool gpu_disabled_by_environment() {
  const char* value = g_getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  if (!value) return false;
  // Splitting at white space compares whole arguments, so `--disable-gpu-compositing` does not
  // count as `--disable-gpu`.
  std::istringstream words{std::string(value)};
  std::string word;
  while (words >> word) {
    if (word == "--disable-gpu") return true;
  }
  return false;
}

struct CloseTarget {
  std::weak_ptr<App::Core> core;
  std::string label;
};

// Lets the launcher's window_events handler decide about a close request. When it returns true,
// GTK is told that the event has been dealt with and leaves the window open.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* target = static_cast<CloseTarget*>(data);
  auto core = target->core.lock();
  if (!core || !core->window_events) return FALSE;
  App app(core);
  return core->window_events(app, target->label, WindowEvent::CloseRequested) ? TRUE : FALSE;
}

// Prepares the content manager, then the view, then the window, and starts loading only after
// that, so that the bridge, the message handler and the navigation rule are in place before any
// page code runs. Needs core->web_context, and runs on the main thread.
void create_window(const CorePtr& core, const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->config = config;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Top frame only: a frame nested in the page does not get the bridge script.
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  auto* target = hand_to_glib<MessageTarget>(core, config.label);
  // Connected before the name is registered below, so that no message can arrive without a
  // listener. The part after `::` must equal the registered name, or the signal never reaches this
  // handler.
  g_signal_connect_data(content, "script-message-with-reply-received::velorum", G_CALLBACK(on_script_message), target,
                        release_closure_data<MessageTarget>, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velorum", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (gpu_disabled_by_environment()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The context and the content manager can be set only while the view is being constructed, hence
  // g_object_new with properties rather than setters afterwards.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context,
                                              "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  // GdkRGBA wants 0 to 1, so a channel of 51 becomes 0.2. Dividing by an integer 255 would turn
  // every value below 255 into 0.
  const GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                           config.background.blue / 255.0, config.background.alpha / 255.0};
  webkit_web_view_set_background_color(window->view, &background);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  // The window shows the page's own background until the web view paints.
  GtkCssProvider* css = gtk_css_provider_new();
  // CSS takes colour channels from 0 to 255 but alpha from 0 to 1, so the configured colours are
  // mixed with the scaled alpha: white with alpha 128 gives rgba(255, 255, 255, 0.50...).
  const std::string rule = fmt::format("window {{ background-color: rgba({}, {}, {}, {}); }}", config.background.red,
                                       config.background.green, config.background.blue, background.alpha);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window->widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // Showing a window does not show its children, so the view needs its own call. window_action
  // relies on this too, as it shows only the window after adopting the view.
  gtk_widget_show(GTK_WIDGET(window->view));
  if (config.visible) {
    gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(window->view));
  } else {
    // The holder gets the window's configured size, so the hidden page is laid out at the
    // dimensions it will have when shown.
    window->offscreen = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window->offscreen), config.width, config.height);
    gtk_container_add(GTK_CONTAINER(window->offscreen), GTK_WIDGET(window->view));
    gtk_widget_show(window->offscreen);
  }
  auto* close_target = hand_to_glib<CloseTarget>(core, config.label);
  g_signal_connect_data(window->widget, "delete-event", G_CALLBACK(on_delete_event), close_target,
                        release_closure_data<CloseTarget>, GConnectFlags(0));

  const std::string uri = fmt::format("{}://localhost/{}", kPageScheme, config.page);
  webkit_web_view_load_uri(window->view, uri.c_str());
  if (config.visible) gtk_widget_show(window->widget);
  {
    // The label becomes visible to other threads a moment before the window joins the list. An
    // action they then post still finds the window, because it runs on this thread once this
    // function is done.
    std::lock_guard lock(core->labels_mutex);
    core->live_windows.insert(config.label);
  }
  core->windows.push_back(std::move(window));
}

struct MenuTarget {
  std::weak_ptr<App::Core> core;
  std::string item;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<MenuTarget*>(data);
  auto core = target->core.lock();
  // The tray and its handler are both optional, and a click without them is ignored.
  if (!core || !core->tray || !core->tray->config.on_menu) return;
  App app(core);
  core->tray->config.on_menu(app, target->item);
}

// Call it on the loop's thread with the loop running. The loop ends only if keep_exit_code accepts
// the code; run then returns the one kept in the Core.
void quit_loop(const CorePtr& core, int code) {
  if (core->keep_exit_code(code)) gtk_main_quit();
}

}  // namespace

// ---- App ----------------------------------------------------------------------

App::App() : core_(std::make_shared<Core>()) {}

EngineCore& App::engine() const { return *core_; }

void App::emit(std::string_view event, const nlohmann::json& payload) const {
  // Built on the calling thread, so the payload need not outlive the call. Every window's page
  // then gets the same script, and nobody waits for its result.
  const std::string script = event_dispatch_script(event, payload);
  on_main(core_, [core = core_, script] {
    for (auto& window : core->windows) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  });
}

void App::window_action(std::string_view label, WindowAction action) const {
  on_main(core_, [core = core_, label = std::string(label), action] {
    Window* window = find_window(*core, label);
    if (!window) return;
    GtkWindow* gtk_window = GTK_WINDOW(window->widget);
    switch (action) {
      case WindowAction::Show:
        // A window created hidden is empty until its view moves in, so this comes before showing
        // it.
        adopt_view(*window);
        gtk_widget_show(window->widget);
        // Covers a tray that was added while no window was visible.
        if (core->tray) show_tray_icon(*core->tray);
        break;
      case WindowAction::Hide:
        gtk_widget_hide(window->widget);
        break;
      case WindowAction::Focus:
        gtk_window_present(gtk_window);
        break;
      case WindowAction::Unminimize:
        gtk_window_deiconify(gtk_window);
        break;
      case WindowAction::RaiseIfVisible:
        // gtk_window_present would also show a hidden window, hence the test. A minimised window
        // still counts as visible and is restored.
        if (gtk_widget_get_visible(window->widget)) {
          gtk_window_deiconify(gtk_window);
          gtk_window_present(gtk_window);
        }
        break;
    }
  });
}

// Reads the locked label set rather than the window list, so any thread can ask without a trip
// through the loop.
bool App::has_window(std::string_view label) const {
  std::lock_guard lock(core_->labels_mutex);
  return core_->live_windows.contains(label);
}

void App::exit(int code) const {
  on_main(core_, [core = core_, code] {
    // Before build there is no loop to end, and the request is dropped.
    if (core->built) quit_loop(core, code);
  });
}

// Blocks the caller until the dialog is closed. From another thread the loop has to be running to
// fill the promise; on the main thread the dialog runs a nested loop, and the result is ready by
// the time it is fetched.
std::optional<fs::path> App::pick_file(const std::string& title, const FileFilter& filter) const {
  // Shared because std::function needs a copyable lambda, and a promise can only be moved.
  auto chosen = std::make_shared<std::promise<std::optional<fs::path>>>();
  auto result = chosen->get_future();
  on_main(core_, [core = core_, title, filter, chosen] {
    Window* parent = core->windows.empty() ? nullptr : core->windows.front().get();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent ? GTK_WINDOW(parent->widget) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // Extensions match in any letter case.
      std::string pattern = "*.";
      for (char c : extension) {
        const char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
        // Letters become a pair and other characters stay as they are: `mp3` gives `*.[mM][pP]3`.
        pattern += lower == upper ? std::string(1, c) : fmt::format("[{}{}]", lower, upper);
      }
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    // The chooser takes over the filter's floating reference, so the filter is not released here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    std::optional<fs::path> path;
    // Any other response, such as Cancel, leaves the path empty, and the caller gets nullopt.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        path = fs::path(name);
        g_free(name);
      }
    }
    g_object_unref(dialog);
    chosen->set_value(std::move(path));
  });
  return result.get();
}

void App::set_tray_item_enabled(std::string_view item_id, bool enabled) const {
  on_main(core_, [core = core_, id = std::string(item_id), enabled] {
    if (!core->tray) return;
    // An unknown id is ignored, as is a call made before there is a tray.
    if (auto it = core->tray->items.find(id); it != core->tray->items.end()) {
      gtk_widget_set_sensitive(it->second, enabled);
    }
  });
}

// Creates its widgets directly instead of going through on_main, so it must be called on the main
// thread after build.
std::expected<void, std::string> App::add_tray(TrayConfig config) const {
  if (!core_->built) return std::unexpected("the tray needs the event loop");
  auto tray = std::make_unique<Tray>();
  tray->config = std::move(config);
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : tray->config.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    auto* target = hand_to_glib<MenuTarget>(core_, item.id);
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_activate), target, release_closure_data<MenuTarget>,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    tray->items.emplace(item.id, widget);
  }
  // The menu may wait a long time for an indicator to use it, so the tray keeps a reference of its
  // own.
  tray->menu = GTK_WIDGET(g_object_ref_sink(menu));
  const bool shown =
      std::ranges::any_of(core_->windows, [](const auto& w) { return gtk_widget_get_visible(w->widget); });
  // With a window already on screen there may be no further Show action to put the icon up.
  if (shown) show_tray_icon(*tray);
  core_->tray = std::move(tray);
  return {};
}

// The order matters. GTK must be initialised before any widget exists, and main_thread is recorded
// before `built` is set, because on_main compares against it from then on. Windows come last, as
// they need the web context with its scheme registered.
std::expected<void, std::string> App::build(AppConfig config) const {
  if (auto refused = core_->refuse_build(config)) return std::unexpected(std::move(*refused));
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  // `config` is moved from here on: the names above are read before it, and the windows below come
  // from the stored copy.
  core_->config = std::move(config);
  core_->main_thread = std::this_thread::get_id();
  // The web process paints the page's tiles on the processor and composites
  // them on the GPU: painting through GL keeps caches and buffers for every
  // kind of content drawn (tens of MB, in the process's own memory under a
  // software GL), for a page that repaints little. A value the user set wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // Ephemeral: the page keeps nothing, so no storage, cache or cookie file
  // of the web view is ever written under the user's folders.
  core_->web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(core_->web_context, std::string(kPageScheme).c_str(), on_scheme_request,
                                         core_.get(), nullptr);
  // WebKit then treats the page like one from a secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(core_->web_context),
                                                        std::string(kPageScheme).c_str());
  core_->built = true;
  // The windows, and so their web processes, start here rather than once the
  // loop runs: the caller's remaining start-up then runs while they start.
  for (const auto& window : core_->config.windows) create_window(core_, window);
  return {};
}

int App::run() const {
  // Without a successful build there is no loop to run; a failed setup ends with the same code.
  if (!core_->built) return 101;
  // A heap copy of the shared pointer, so the Core lives at least until GLib has finished with the
  // source.
  auto* start = hand_to_glib<CorePtr>(core_);
  // Setup runs as the loop's first work rather than before gtk_main, so that a failure can end the
  // loop through quit_loop; gtk_main_quit has nothing to end before the loop has started.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        const CorePtr& core = *static_cast<CorePtr*>(data);
        if (core->setup) {
          App app(core);
          if (auto done = core->setup(app); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            quit_loop(core, 101);
          }
        }
        return G_SOURCE_REMOVE;
      },
      start, release_from_glib<CorePtr>);
  loop_thread = std::this_thread::get_id();
  loop_running = true;
  gtk_main();
  loop_running = false;
  return core_->exit_code;
}

// Returns 0 for yes, 1 for no and 2 for anything else, including a closed dialog. Without a
// display it prints the text to stderr and returns 2. It also works before build, as it
// initialises GTK itself when needed.
int ask_yes_no_cancel(std::string_view caption, std::string_view text) {
  auto ask = [caption = std::string(caption), text = std::string(text)]() -> int {
    if (!gdk_display_get_default() && !gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return 2;
    }
    // The text goes in as an argument to "%s", so a percent sign in it, as in `50% done`, is not
    // read as a format directive.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES, "_No", GTK_RESPONSE_NO, "_Cancel",
                           GTK_RESPONSE_CANCEL, nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES ? 0 : response == GTK_RESPONSE_NO ? 1 : 2;
  };
  // On the loop's own thread the question must be asked directly: posting it and then waiting
  // would block the very loop that has to run it.
  if (!loop_running || std::this_thread::get_id() == loop_thread) return ask();
  auto answer = std::make_shared<std::promise<int>>();
  auto result = answer->get_future();
  post_to_loop([ask, answer] { answer->set_value(ask()); });
  return result.get();
}

std::optional<std::string> App::runtime_version() {
  // These functions report the library loaded at run time, which may differ from the headers the
  // program was built with.
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

// Commands travel as script messages inside WebKit, never as requests.
std::string_view App::connect_sources() { return "'none'"; }

}  // namespace velorum::launcher::webview
