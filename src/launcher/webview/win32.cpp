// The framework's engine on Windows: Win32 windows and their message loop, the
// notification-area icon and its menu, the common file-open dialog and the
// message box. The web view inside each window comes from web_view.h.
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "launcher/webview/app.h"
#include "launcher/webview/engine_core.h"
#include "launcher/webview/message.h"
#include "launcher/webview/web_view.h"
#include "launcher/webview/win32_parts.h"
#include "platform/windows/wide.h"

namespace velorum::launcher::webview {

namespace fs = std::filesystem;
using platform::win::widen;

// ---- Core ---------------------------------------------------------------------

struct Window {
  // A plain pointer back, because the core owns this window through its windows list and a counted
  // reference here would be a cycle.
  App::Core* core = nullptr;
  WindowConfig config;
  // Null until window_procedure fills it in at WM_NCCREATE, while CreateWindowExW is still
  // running. create_window relies on that null to find an entry whose creation failed early.
  HWND hwnd = nullptr;
  // Owned by this window: forget_window deletes it once no more erase messages can come.
  HBRUSH background = nullptr;
  std::unique_ptr<WebView> view;
  // Unminimised while hidden: the next show restores it.
  bool restore_on_show = false;
};

// The menu is owned here and destroyed by remove_tray. The icon may be a shared one, so own_icon
// decides whether it is destroyed too.
struct Tray {
  TrayConfig config;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  bool own_icon = false;
};

struct App::Core : EngineCore, std::enable_shared_from_this<App::Core> {
  WebViewEngine engine;

  // UI thread only.
  HWND host = nullptr;
  // In the order of the configuration; pick_file takes the front one as the dialog's owner. The
  // unique_ptrs keep each Window at a fixed address while the list grows, which matters because
  // GWLP_USERDATA holds a raw pointer to it.
  std::vector<std::unique_ptr<Window>> windows;
  std::unique_ptr<Tray> tray;
  // A registered message gets its number at run time, so host_procedure compares against this
  // field instead of using a constant.
  UINT taskbar_created = 0;

  // Work other threads hand to the UI thread; none is taken once the loop ended.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool loop_over = false;

  ~Core() {
    // An application built but never run still has its host window; its
    // procedure must not reach this core any more.
    if (host) {
      SetWindowLongPtrW(host, GWLP_USERDATA, 0);
      DestroyWindow(host);
    }
  }
};

namespace {

using CorePtr = std::shared_ptr<App::Core>;

// Tells the host to run the queued work.
constexpr UINT kRunQueued = WM_APP + 2;

std::mutex engine_mutex;
std::optional<WebViewEngine> chosen_engine;

// Returns a copy, so the lock is not held while the engine makes a view or looks up its version.
WebViewEngine current_engine() {
  std::lock_guard lock(engine_mutex);
  return chosen_engine ? *chosen_engine : built_in_web_view();
}

// The whole queue is swapped out first and run without the lock, because the work may itself call
// App::exit, which takes queue_mutex. Each push posts its own message: if A and B are queued
// before the first message is handled, that message runs both in order and the second finds an
// empty queue.
void run_queued(App::Core& core) {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(core.queue_mutex);
    work.swap(core.queue);
  }
  for (auto& fn : work) fn();
}

// Runs the function on the UI thread: at once when already there (or before
// the build, when there is no loop yet).
void on_main(const CorePtr& core, std::function<void()> fn) {
  if (!core->built || std::this_thread::get_id() == core->main_thread) {
    fn();
    return;
  }
  HWND host;
  {
    std::lock_guard lock(core->queue_mutex);
    if (core->loop_over) return;
    core->queue.push_back(std::move(fn));
    host = core->host;
  }
  // The work is in the queue before the message is posted, so the handler is sure to find it. The
  // message goes to a window and not to the thread, so the modal loops of the tray menu and the
  // file dialog dispatch it as well.
  PostMessageW(host, kRunQueued, 0, 0);
}

// For the UI thread, as it reads the windows list. The pointer holds until that window is
// forgotten, so work that runs later looks the label up again instead of keeping it.
Window* find_window(App::Core& core, std::string_view label) {
  for (auto& window : core.windows) {
    if (window->config.label == label) return window.get();
  }
  return nullptr;
}

// 96 dpi is a scale of 100 %, and 144 is 150 %. Without a screen context the sizes stay unscaled.
UINT system_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Shared by CreateWindowExW and the size calculations: a different style in either place would
// give the page an inner size other than the configured one.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// The program's own icon (its icon resource 1), else the system's.
HICON program_icon(int size) {
  // LR_SHARED leaves the handle with the system, so callers must not destroy it. This is why
  // Tray::own_icon stays false for it.
  auto* icon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_SHARED));
  return icon ? icon : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

// ---- Windows ------------------------------------------------------------------

void forget_window(App::Core& core, HWND hwnd) {
  // A miss is normal: when creation fails after WM_NCCREATE, WM_NCDESTROY has already removed the
  // entry before create_window asks for it.
  auto it = std::find_if(core.windows.begin(), core.windows.end(), [hwnd](auto& w) { return w->hwnd == hwnd; });
  if (it == core.windows.end()) return;
  {
    std::lock_guard lock(core.labels_mutex);
    core.live_windows.erase((*it)->config.label);
  }
  (*it)->view.reset();
  if ((*it)->background) DeleteObject((*it)->background);
  core.windows.erase(it);
}

// The Window travels as the last argument of CreateWindowExW and is stored in GWLP_USERDATA at
// WM_NCCREATE, so later messages find it there. All of this runs on the thread that created the
// window.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages come before WM_NCCREATE, WM_GETMINMAXINFO among them, and others could come
  // after WM_NCDESTROY has cleared the pointer.
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE: {
      App::Core& core = *window->core;
      if (core.window_events) {
        // This App shares ownership of the core, which therefore outlives the handler whatever the
        // handler drops.
        App app(core.shared_from_this());
        // The handler may act on the window; its label is copied first.
        const std::string label = window->config.label;
        // True from the handler means it has dealt with the request, and the window stays.
        if (core.window_events(app, label, WindowEvent::CloseRequested)) return 0;
      }
      // WM_NCDESTROY arrives inside this call and frees the Window, so nothing after it may use
      // `window`.
      DestroyWindow(hwnd);
      return 0;
    }
    case WM_SIZE:
      // A minimised window keeps its view's last size.
      if (window->view && wparam != SIZE_MINIMIZED) window->view->resize(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_GETMINMAXINFO: {
      const auto& config = window->config;
      if (config.min_width > 0 || config.min_height > 0) {
        // The configured minimum is an inner size in logical pixels, while Windows wants the outer
        // size in real ones: 800 x 600 at 144 dpi becomes 1200 x 900 plus the frame. If one side
        // has no minimum, that side comes out as the frame alone.
        const SIZE least = win32::outer_window_size(config.min_width, config.min_height, kWindowStyle, system_dpi());
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = {least.cx, least.cy};
      }
      return 0;
    }
    case WM_ERASEBKGND: {
      // The page's own background until the web view paints.
      RECT area;
      GetClientRect(hwnd, &area);
      FillRect(reinterpret_cast<HDC>(wparam), &area, window->background);
      // Non-zero tells Windows that the background is done.
      return 1;
    }
    case WM_NCDESTROY:
      // Cleared before the Window is freed, so that a message sent while its view is torn down
      // falls through to DefWindowProcW and does not reach a half-destroyed object.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      forget_window(*window->core, hwnd);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// A call from the page of `label`: checked and run; its answer goes back to
// the web view on the UI thread, if the window still has one then.
void take_page_call(const CorePtr& core, const std::string& label, std::string_view text,
                    std::function<void(bool ok, const std::string& json)> answer) {
  Window* window = find_window(*core, label);
  if (!window) return;
  // The answer may come much later and from another thread. A weak reference lets the application
  // go in the meantime, and the answer is then dropped.
  std::weak_ptr<App::Core> weak = core;
  Responder responder([weak, label, answer = std::move(answer)](bool ok, std::string json) {
    auto core = weak.lock();
    if (!core) return;
    on_main(core, [core, label, answer, ok, json = std::move(json)] {
      const Window* window = find_window(*core, label);
      if (window && window->view) answer(ok, json);
    });
  });
  const App app(core);
  deliver_command(text, window->config, core->invoke, app, app.waiting_call(responder));
}

std::expected<void, std::string> create_window(const CorePtr& core, const WindowConfig& config) {
  auto owned = std::make_unique<Window>();
  Window* window = owned.get();
  // Must be set before CreateWindowExW, which sends messages to window_procedure before it
  // returns.
  window->core = core.get();
  window->config = config;
  window->background = CreateSolidBrush(RGB(config.background.red, config.background.green, config.background.blue));

  const SIZE size = win32::outer_window_size(config.width, config.height, kWindowStyle, system_dpi());
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (config.center) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // With a work area of 1920 x 1040 at the origin and an outer size of 1216 x 839, the window
    // lands at 352, 100. A window larger than the work area gives a negative half, which is raised
    // to 0 so that the title bar stays on the screen.
    x = work.left + std::max<int>(0, (work.right - work.left - size.cx) / 2);
    y = work.top + std::max<int>(0, (work.bottom - work.top - size.cy) / 2);
  }
  // Listed before it is created, so that a WM_NCDESTROY during a failed creation finds the entry
  // and frees it. `window` stays valid across the move, since just the ownership changes hands.
  core->windows.push_back(std::move(owned));
  const std::wstring title = widen(config.title);
  if (!CreateWindowExW(0, win32::kWindowClass, title.c_str(), kWindowStyle, x, y, size.cx, size.cy, nullptr, nullptr,
                       GetModuleHandleW(nullptr), window)) {
    // Removes the entry whose handle was never set.
    forget_window(*core, nullptr);
    return std::unexpected(fmt::format("the window {} could not be created (error {})", config.label, GetLastError()));
  }
  {
    std::lock_guard lock(core->labels_mutex);
    core->live_windows.insert(config.label);
  }

  // The callback holds a weak reference and a copy of the label. The core owns the window and the
  // window owns the view, so a strong reference kept by the view would hold all three alive.
  WebViewSite site{.window = window->hwnd,
                   .config = &window->config,
                   .pages = core->config.pages,
                   .content_security_policy = core->config.content_security_policy,
                   .message = [weak = std::weak_ptr<App::Core>(core), label = config.label](
                                  std::string_view text, std::function<void(bool, const std::string&)> answer) {
                     if (auto core = weak.lock()) take_page_call(core, label, text, std::move(answer));
                   }};
  auto view = core->engine.make(site);
  // On this failure the window stays listed. run then quits the loop, and wind_down destroys the
  // window with the others.
  if (!view)
    return std::unexpected(fmt::format("the web view of window {} could not be made: {}", config.label, view.error()));
  window->view = std::move(*view);
  RECT inner;
  GetClientRect(window->hwnd, &inner);
  // The WM_SIZE messages sent during creation found no view yet, so the first size has to be given
  // by hand.
  window->view->resize(inner.right - inner.left, inner.bottom - inner.top);
  window->view->navigate(fmt::format("{}://localhost/{}", kPageScheme, config.page));
  if (config.visible) ShowWindow(window->hwnd, SW_SHOW);
  return {};
}

void bring_forward(HWND hwnd) {
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
}

void act_on_window(Window& window, WindowAction action) {
  HWND hwnd = window.hwnd;
  switch (action) {
    case WindowAction::Show:
      // SW_SHOW would bring a minimised window back still minimised, so a pending restore uses
      // SW_RESTORE, which shows and restores in one step.
      ShowWindow(hwnd, window.restore_on_show ? SW_RESTORE : SW_SHOW);
      window.restore_on_show = false;
      break;
    case WindowAction::Hide:
      ShowWindow(hwnd, SW_HIDE);
      break;
    case WindowAction::Focus:
      // As a present: a hidden window shows, a minimised one comes back.
      if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
      bring_forward(hwnd);
      break;
    case WindowAction::Unminimize:
      if (!IsIconic(hwnd)) break;
      if (IsWindowVisible(hwnd)) {
        ShowWindow(hwnd, SW_RESTORE);
      } else {
        // SW_RESTORE would also make a hidden window visible, so the wish is just noted. After
        // Hide, Unminimize and Show on a minimised window, it is the Show that restores it.
        window.restore_on_show = true;
      }
      break;
    case WindowAction::RaiseIfVisible:
      if (IsWindowVisible(hwnd)) bring_forward(hwnd);
      break;
  }
}

// ---- Tray ---------------------------------------------------------------------

NOTIFYICONDATAW tray_data(const App::Core& core) {
  // The shell knows an icon by its window and id together, so adding, setting the version and
  // deleting all start from the same pair.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = core.host;
  data.uID = win32::kTrayIconId;
  return data;
}

bool add_tray_icon(const App::Core& core) {
  NOTIFYICONDATAW data = tray_data(core);
  // Under icon version 4 the shell leaves out the standard tooltip unless NIF_SHOWTIP asks for it.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = win32::kTrayMessage;
  data.hIcon = core.tray->icon;
  const std::wstring tip = win32::tray_tip(core.tray->config.tooltip);
  // tray_tip gives at most 127 units and the structure starts zeroed, so the text stays
  // terminated.
  std::copy(tip.begin(), tip.end(), data.szTip);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  // The version has to be set after each add, including the one after Explorer restarts. It puts
  // the event in the low word of lParam and the position in wParam, where on_tray_notification and
  // open_tray_menu read them.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

// Does nothing without a tray, so wind_down calls it unconditionally. The shell drops the icon
// before its handle is destroyed.
void remove_tray(App::Core& core) {
  if (!core.tray) return;
  NOTIFYICONDATAW data = tray_data(core);
  Shell_NotifyIconW(NIM_DELETE, &data);
  DestroyMenu(core.tray->menu);
  if (core.tray->own_icon) DestroyIcon(core.tray->icon);
  core.tray.reset();
}

void open_tray_menu(App::Core& core, WPARAM anchor) {
  // The coordinates are signed 16-bit values: on a monitor to the left of the main one, 0xFF38
  // means -200, not 65336.
  POINT at{static_cast<short>(LOWORD(anchor)), static_cast<short>(HIWORD(anchor))};
  if (at.x == 0 && at.y == 0) GetCursorPos(&at);
  // The menu closes when the player clicks elsewhere only if its owner is in
  // the foreground; the null message lets it close at once when chosen.
  SetForegroundWindow(core.host);
  // Blocks in a message loop of its own until the menu closes. The choice is not returned here but
  // arrives at the host as WM_COMMAND, which leads to on_menu_command.
  TrackPopupMenuEx(core.tray->menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, core.host, nullptr);
  PostMessageW(core.host, WM_NULL, 0, 0);
}

void on_tray_notification(App::Core& core, WPARAM wparam, LPARAM lparam) {
  if (!core.tray) return;
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
      if (core.tray->config.on_activate) {
        App app(core.shared_from_this());
        core.tray->config.on_activate(app);
      }
      break;
    // Version 4 sends this for the right button and for the keyboard's menu key alike.
    case WM_CONTEXTMENU:
      open_tray_menu(core, wparam);
      break;
    default:
      break;
  }
}

void on_menu_command(App::Core& core, UINT command) {
  // The lower bound is checked before the subtraction, because command 0 would otherwise wrap
  // round to a huge index.
  if (!core.tray || !core.tray->config.on_menu || command < win32::kFirstMenuCommand) return;
  const std::size_t index = command - win32::kFirstMenuCommand;
  if (index >= core.tray->config.items.size()) return;
  App app(core.shared_from_this());
  const std::string id = core.tray->config.items[index].id;
  core.tray->config.on_menu(app, id);
}

LRESULT CALLBACK host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null from the creation of the host until build stores the core, and again once the core's
  // destructor has cleared it.
  auto* core = reinterpret_cast<App::Core*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!core) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == kRunQueued) {
    run_queued(*core);
    return 0;
  }
  if (message == win32::kTrayMessage) {
    on_tray_notification(*core, wparam, lparam);
    return 0;
  }
  // A high word of 0 marks a menu choice, and the low word is then the item's command id.
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    on_menu_command(*core, LOWORD(wparam));
    return 0;
  }
  // Explorer started again: its new notification area has no icon of ours.
  if (message == core->taskbar_created && core->tray) {
    add_tray_icon(*core);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_classes() {
  // Window classes belong to the process, and registering a name twice fails, so a static runs
  // this once however many applications are built. A failed registration shows up later, when a
  // window of that class cannot be created.
  static const bool registered = [] {
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = window_procedure;
    window.hInstance = GetModuleHandleW(nullptr);
    window.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window.hIcon = program_icon(GetSystemMetrics(SM_CXICON));
    window.hIconSm = program_icon(GetSystemMetrics(SM_CXSMICON));
    window.lpszClassName = win32::kWindowClass;
    WNDCLASSEXW host{};
    host.cbSize = sizeof host;
    host.lpfnWndProc = host_procedure;
    host.hInstance = GetModuleHandleW(nullptr);
    host.lpszClassName = win32::kHostClass;
    return RegisterClassExW(&window) != 0 && RegisterClassExW(&host) != 0;
  }();
  (void)registered;
}

void quit_loop(App::Core& core, int code) {
  // PostQuitMessage ends the loop of the calling thread, so this must run on the UI thread;
  // App::exit gets there through on_main.
  if (core.keep_exit_code(code)) PostQuitMessage(code);
}

// The loop has ended: no more work is taken, the tray icon leaves the
// notification area (the shell would keep it, unanswered, until the pointer
// passes over it) and the windows close without asking.
void wind_down(App::Core& core) {
  {
    std::lock_guard lock(core.queue_mutex);
    core.loop_over = true;
    // Queued functions hold shared references to the core that holds the queue, a cycle which this
    // breaks. Dropping them also breaks the promise of a waiting pick_file.
    core.queue.clear();
  }
  remove_tray(core);
  while (!core.windows.empty()) {
    Window& window = *core.windows.back();
    window.view.reset();
    HWND hwnd = window.hwnd;
    // A successful DestroyWindow has already removed the entry through WM_NCDESTROY. In the other
    // cases it is removed here, so each pass shortens the list and the loop ends.
    if (!hwnd || !DestroyWindow(hwnd)) forget_window(core, hwnd);
  }
  // The host stays until the application is dropped (or its thread ends):
  // with no tray and no work left, nothing reaches it.
}

// Needs COM on the calling thread, which build starts. A cancelled dialog and a failed one both
// give no path.
std::optional<fs::path> show_open_dialog(HWND owner, const std::string& title, const FileFilter& filter) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(&dialog)))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Added to the dialog's defaults. FOS_FORCEFILESYSTEM keeps the choice to items with a real
  // path, as SIGDN_FILESYSPATH below requires, and FOS_NOCHANGEDIR leaves the process's working
  // folder alone.
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
  const std::wstring wide_title = widen(title);
  dialog->SetTitle(wide_title.c_str());
  const std::wstring name = widen(filter.name), spec = win32::dialog_filter_spec(filter);
  if (!spec.empty()) {
    const COMDLG_FILTERSPEC type{name.c_str(), spec.c_str()};
    dialog->SetFileTypes(1, &type);
  }
  std::optional<fs::path> chosen;
  IShellItem* item = nullptr;
  if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&item))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      chosen = fs::path(path);
      // The shell allocated this string and leaves it to the caller to free; the path has its own
      // copy by now.
      CoTaskMemFree(path);
    }
    item->Release();
  }
  dialog->Release();
  return chosen;
}

}  // namespace

// ---- Parts --------------------------------------------------------------------

namespace win32 {

std::wstring dialog_filter_spec(const FileFilter& filter) {
  std::wstring spec;
  for (const auto& extension : filter.extensions) {
    if (!spec.empty()) spec += L';';
    // Extensions are expected without their dot, which is added here.
    spec += L"*.";
    spec += widen(extension);
  }
  return spec;
}

std::wstring tray_tip(std::string_view tooltip) {
  // One unit of the array is kept for the terminator, which leaves 127.
  constexpr std::size_t kUnits = sizeof(NOTIFYICONDATAW{}.szTip) / sizeof(wchar_t) - 1;
  std::wstring tip = widen(tooltip);
  if (tip.size() <= kUnits) return tip;
  std::size_t keep = kUnits;
  // If 126 letters are followed by an emoji of two units, unit 127 is the emoji's first half; the
  // cut then moves back to 126 and drops the whole character.
  if (IS_HIGH_SURROGATE(tip[keep - 1])) --keep;
  tip.resize(keep);
  return tip;
}

SIZE outer_window_size(int width, int height, DWORD style, UINT dpi) {
  // Scales first and adds the frame after: 1000 x 700 at 144 dpi gives an inner 1500 x 1050. The
  // adjustment moves the left and top edges below zero, hence the differences in the result.
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectEx(&rect, style, FALSE, 0);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace win32

// Applies to later builds and version queries; an application already built keeps the copy it
// took.
void use_web_view(WebViewEngine engine) {
  std::lock_guard lock(engine_mutex);
  chosen_engine = std::move(engine);
}

// ---- App ----------------------------------------------------------------------

App::App() : core_(std::make_shared<Core>()) {}

EngineCore& App::engine() const { return *core_; }

void App::emit(std::string_view event, const nlohmann::json& payload) const {
  // The script is made on the calling thread, so the payload need not outlive this call, and each
  // window gets the same text.
  on_main(core_, [core = core_, script = event_dispatch_script(event, payload)] {
    for (auto& window : core->windows) {
      if (window->view) window->view->run_script(script);
    }
  });
}

void App::window_action(std::string_view label, WindowAction action) const {
  on_main(core_, [core = core_, label = std::string(label), action] {
    if (Window* window = find_window(*core, label)) act_on_window(*window, action);
  });
}

bool App::has_window(std::string_view label) const {
  // Asks the locked label set and not the windows list, which belongs to the UI thread, so this
  // can be called from other threads too.
  std::lock_guard lock(core_->labels_mutex);
  return core_->live_windows.contains(label);
}

void App::exit(int code) const {
  on_main(core_, [core = core_, code] {
    // Once the loop has ended, a quit would end the thread's next loop.
    std::unique_lock lock(core->queue_mutex);
    const bool over = core->loop_over;
    lock.unlock();
    // Before the build, on_main runs this at once on the calling thread, where there is no loop to
    // quit, so the call has no effect.
    if (core->built && !over) quit_loop(*core, code);
  });
}

std::optional<fs::path> App::pick_file(const std::string& title, const FileFilter& filter) const {
  // Shared because std::function needs something it can copy, and a promise can only be moved.
  auto chosen = std::make_shared<std::promise<std::optional<fs::path>>>();
  auto result = chosen->get_future();
  // Only the queued work holds the promise: work dropped when the loop ends
  // breaks it, and the caller gets no file instead of waiting for ever.
  on_main(core_, [core = core_, title, filter, chosen = std::move(chosen)] {
    HWND owner = nullptr;
    if (!core->windows.empty() && IsWindowVisible(core->windows.front()->hwnd)) owner = core->windows.front()->hwnd;
    chosen->set_value(show_open_dialog(owner, title, filter));
  });
  try {
    // Blocks the caller until the dialog closes. On the UI thread on_main has already run the
    // dialog in place, so the result is ready by now.
    return result.get();
  } catch (const std::future_error&) {
    // The loop ended before the dialog could open.
    return std::nullopt;
  }
}

void App::set_tray_item_enabled(std::string_view item_id, bool enabled) const {
  on_main(core_, [core = core_, id = std::string(item_id), enabled] {
    if (!core->tray) return;
    const auto& items = core->tray->config.items;
    const auto it = std::find_if(items.begin(), items.end(), [&](const TrayItem& item) { return item.id == id; });
    if (it == items.end()) return;
    // Uses the numbering of add_tray, where the third item, at index 2, has command 3. The order
    // of the items must therefore not change once the menu exists.
    const UINT command = win32::kFirstMenuCommand + static_cast<UINT>(it - items.begin());
    EnableMenuItem(core->tray->menu, command, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  });
}

// Touches the core directly and not through on_main, so it belongs on the UI thread, for example
// in the setup function.
std::expected<void, std::string> App::add_tray(TrayConfig config) const {
  if (!core_->built) return std::unexpected("the tray needs the event loop");
  if (core_->tray) return std::unexpected("the application has a tray already");
  auto tray = std::make_unique<Tray>();
  tray->config = std::move(config);
  tray->menu = CreatePopupMenu();
  if (!tray->menu) return std::unexpected("the tray menu could not be created");
  for (std::size_t i = 0; i < tray->config.items.size(); ++i) {
    const std::wstring text = widen(tray->config.items[i].text);
    AppendMenuW(tray->menu, MF_STRING, win32::kFirstMenuCommand + i, text.c_str());
  }
  const int size = GetSystemMetrics(SM_CXSMICON);
  if (!tray->config.icon.empty()) {
    tray->icon = static_cast<HICON>(
        LoadImageW(nullptr, widen(tray->config.icon).c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    tray->own_icon = tray->icon != nullptr;
  }
  // Also reached when the configured icon file could not be loaded.
  if (!tray->icon) tray->icon = program_icon(size);
  // Stored first because add_tray_icon reads core.tray. If the shell refuses the icon, the steps
  // are undone by hand, as there is no icon to delete.
  core_->tray = std::move(tray);
  if (!add_tray_icon(*core_)) {
    DestroyMenu(core_->tray->menu);
    if (core_->tray->own_icon) DestroyIcon(core_->tray->icon);
    core_->tray.reset();
    return std::unexpected("the tray icon could not be added to the notification area");
  }
  return {};
}

std::expected<void, std::string> App::build(AppConfig config) const {
  if (auto refused = core_->refuse_build(config)) return std::unexpected(std::move(*refused));
  core_->engine = current_engine();
  if (!core_->engine.make) {
    return std::unexpected("this build has no web view: it was made without the WebView2 engine");
  }
  // The dialogs and the web view are COM objects of this thread's apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // RPC_E_CHANGED_MODE means that this thread already runs COM under another model, which is
  // accepted.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return std::unexpected(fmt::format("COM could not start ({:#x})", static_cast<unsigned long>(com)));
  register_classes();
  // An ordinary top-level window that is not shown. A message-only window would miss the
  // TaskbarCreated broadcast, and the tray icon would not come back after Explorer restarts.
  core_->host = CreateWindowExW(WS_EX_TOOLWINDOW, win32::kHostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!core_->host)
    return std::unexpected(fmt::format("the application's window could not be created (error {})", GetLastError()));
  SetWindowLongPtrW(core_->host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core_.get()));
  core_->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  core_->config = std::move(config);
  core_->main_thread = std::this_thread::get_id();
  // Set last: from here on_main compares threads and posts to the host, so main_thread and host
  // must be in place.
  core_->built = true;
  return {};
}

int App::run() const {
  // A core runs once, as loop_over is not reset; a second run gives the same code as a failed
  // start.
  if (!core_->built || core_->loop_over) return 101;
  for (const auto& config : core_->config.windows) {
    if (auto made = create_window(core_, config); !made) {
      std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
      // The quit message just waits in the queue: the loop below is still entered, ends on it, and
      // wind_down cleans up the windows already made.
      quit_loop(*core_, 101);
      break;
    }
  }
  if (core_->exit_code == 0 && core_->setup) {
    App app(core_);
    if (auto done = core_->setup(app); !done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      quit_loop(*core_, 101);
    }
  }
  MSG message;
  // GetMessageW gives 0 for WM_QUIT but -1 for an error, so a plain truth test would keep looping
  // on errors.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  wind_down(*core_);
  return core_->exit_code;
}

// Needs no built application. Closing the box counts as Cancel, and so does a box that could not
// be shown.
int ask_yes_no_cancel(std::string_view caption, std::string_view text) {
  const std::wstring wide_caption = widen(caption), wide_text = widen(text);
  switch (MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(),
                      MB_YESNOCANCEL | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST)) {
    case IDYES:
      return 0;
    case IDNO:
      return 1;
    default:
      return 2;
  }
}

std::optional<std::string> App::runtime_version() {
  const WebViewEngine engine = current_engine();
  return engine.runtime_version ? engine.runtime_version() : std::nullopt;
}

// The bridge's calls travel as web messages inside the web view, never as requests.
std::string_view App::connect_sources() { return "'none'"; }

}  // namespace velorum::launcher::webview
